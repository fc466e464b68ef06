# The idle program's benchmark drives the built program from outside, as the journeys do;
# it needs a display (scripts/with-display).
orvane_tree_path_definitions(orvane_bench_program_idle ORVANE_EXE "$<TARGET_FILE:orvane>"
  ORVANE_JOURNEY_TOOLS ${CMAKE_SOURCE_DIR}/tools/journey)
add_dependencies(orvane_bench_program_idle orvane)
# The test kit's journey reports a failed step through GoogleTest.
target_link_libraries(orvane_bench_program_idle PRIVATE orvane_testkit GTest::gtest)
