# The agent listener's benchmark serves the agent endpoint on loopback from a Hub in a
# temporary folder; its clients run in a child process.
target_link_libraries(orvane_bench_agent_listener PRIVATE orvane_mcp orvane_session_server
  orvane_hub orvane_access orvane_identity orvane_store orvane_platform orvane_testkit)
