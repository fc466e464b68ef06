# The agent endpoint's benchmark serves the endpoint on loopback from a Hub in a temporary
# folder and runs real (sleeping) commands.
target_link_libraries(orvane_bench_mcp_endpoint PRIVATE orvane_mcp orvane_session_server
  orvane_hub orvane_access orvane_identity orvane_store orvane_terminals orvane_testkit)
