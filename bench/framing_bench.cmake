target_link_libraries(orvane_bench_framing PRIVATE orvane_gpu)
orvane_tree_path_definitions(orvane_bench_framing
  ORVANE_FRAMING_TESTDATA "${CMAKE_SOURCE_DIR}/libs/framing/src/testdata")
