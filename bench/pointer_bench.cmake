# The pointer frame of each kind, with the fixture cursor plugins, and beside it headless
# chromium drawing the overlay-pointer page's built-in kinds.
target_compile_definitions(orvane_bench_pointer PRIVATE
  ORVANE_POINTER_BENCH_PLUGINS="${CMAKE_SOURCE_DIR}/libs/pointer/src/testdata/plugins")
