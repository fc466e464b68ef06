# The session server benchmark serves files from a private temporary folder and runs
# Python's http.server beside it.
target_link_libraries(orvane_bench_session_server PRIVATE orvane_testkit orvane_hub
  orvane_identity orvane_store orvane_platform)
