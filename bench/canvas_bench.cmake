orvane_tree_path_definitions(orvane_bench_canvas
  ORVANE_CANVAS_TESTDATA "${CMAKE_SOURCE_DIR}/libs/canvas/src/testdata")
