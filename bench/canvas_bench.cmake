target_compile_definitions(orvane_bench_canvas PRIVATE
  ORVANE_CANVAS_TESTDATA="${CMAKE_SOURCE_DIR}/libs/canvas/src/testdata")
