# The session load benchmark runs its server on a Hub with a store in a private temporary
# folder.
target_link_libraries(orvane_bench_sessions PRIVATE orvane_testkit orvane_hub orvane_identity
  orvane_store orvane_platform orvane_session_server orvane_client_messages orvane_wiring)
