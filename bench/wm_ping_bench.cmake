# The window manager's pings benchmark drives the built program from outside with the
# journeys' own steps and tools; it needs a display (scripts/with-display).
orvane_tree_path_definitions(orvane_bench_wm_ping ORVANE_EXE "$<TARGET_FILE:orvane>"
  ORVANE_JOURNEY_TOOLS ${CMAKE_SOURCE_DIR}/tools/journey
  ORVANE_PROGRAM_FIXTURES ${CMAKE_SOURCE_DIR}/libs/plugin-api/src/testdata/plugins)
add_dependencies(orvane_bench_wm_ping orvane)
target_include_directories(orvane_bench_wm_ping PRIVATE ${CMAKE_SOURCE_DIR}/apps/host/journeys)
# The test kit's journey reports a failed step through GoogleTest.
target_link_libraries(orvane_bench_wm_ping PRIVATE orvane_testkit orvane_json orvane_pixels orvane_base GTest::gtest)
