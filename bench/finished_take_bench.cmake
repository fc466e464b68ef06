# The finished take's benchmark drives the built program from outside, as the journeys do;
# it needs a display (scripts/with-display). Its peer encodes with the program's own export
# encoder.
orvane_tree_path_definitions(orvane_bench_finished_take ORVANE_EXE "$<TARGET_FILE:orvane>"
  ORVANE_JOURNEY_TOOLS ${CMAKE_SOURCE_DIR}/tools/journey)
add_dependencies(orvane_bench_finished_take orvane)
# The test kit's journey reports a failed step through GoogleTest.
target_link_libraries(orvane_bench_finished_take PRIVATE orvane_testkit GTest::gtest
  orvane_video_export)
