# The benchmark paints the root window with Xlib itself.
pkg_check_modules(SHOT_BENCH_X11 REQUIRED IMPORTED_TARGET x11)
target_link_libraries(orvane_bench_capture_shot PRIVATE PkgConfig::SHOT_BENCH_X11)
# The earlier encoder setting, kept as a comparison case, writes through libpng itself;
# the output folder comes from the test kit.
find_package(PNG REQUIRED)
target_link_libraries(orvane_bench_capture_shot PRIVATE PNG::PNG orvane_testkit)
# The overlay backdrop's reduction is the native ink surface's.
target_link_libraries(orvane_bench_capture_shot PRIVATE orvane_native_surfaces)
