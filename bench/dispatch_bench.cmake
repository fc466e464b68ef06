# The dispatch benchmarks run a session server on a Hub with a store in a private temporary
# folder, and a session of their own against a memory injector.
target_link_libraries(orvane_bench_dispatch PRIVATE orvane_testkit orvane_hub orvane_identity
  orvane_store orvane_platform orvane_session_server orvane_sessions orvane_client_messages
  orvane_wiring orvane_access orvane_local_input orvane_runtime)
