# The still viewer's benchmark drives the built program from outside with a headless chromium
# viewer, as the remote journeys do; it needs a display (scripts/with-display).
orvane_tree_path_definitions(orvane_bench_still_viewer ORVANE_EXE "$<TARGET_FILE:orvane>"
  ORVANE_JOURNEY_TOOLS ${CMAKE_SOURCE_DIR}/tools/journey
  ORVANE_PROGRAM_FIXTURES ${CMAKE_SOURCE_DIR}/libs/plugin-api/src/testdata/plugins)
add_dependencies(orvane_bench_still_viewer orvane)
target_include_directories(orvane_bench_still_viewer PRIVATE ${CMAKE_SOURCE_DIR}/apps/host/journeys)
# The journeys' steps report a failed step through GoogleTest.
target_link_libraries(orvane_bench_still_viewer PRIVATE orvane_testkit orvane_json orvane_pixels
  orvane_base GTest::gtest)
