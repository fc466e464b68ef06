# The memory benchmark drives the built program from outside, as the journeys do; it needs a
# display (scripts/with-display).
orvane_tree_path_definitions(orvane_bench_memory ORVANE_EXE "$<TARGET_FILE:orvane>"
  ORVANE_JOURNEY_TOOLS ${CMAKE_SOURCE_DIR}/tools/journey)
add_dependencies(orvane_bench_memory orvane)
# The test kit's journey reports a failed step through GoogleTest. The webcam take's peer
# encodes with the program's own export encoder.
# The peers of the takes run the program's own recording pipelines.
target_link_libraries(orvane_bench_memory PRIVATE orvane_testkit GTest::gtest orvane_video_export
  orvane_recording orvane_platform_media_runtime)
