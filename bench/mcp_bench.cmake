# The agent tools' benchmark grabs the test display into a library in a temporary folder.
target_link_libraries(orvane_bench_mcp PRIVATE orvane_testkit orvane_hub orvane_identity
  orvane_store orvane_platform orvane_captures orvane_capture_editor orvane_capture_shot
  orvane_screen_capture)
