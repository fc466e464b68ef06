# The comparison with GStreamer's ximagesrc on the same display.
pkg_check_modules(GST_SCREEN_BENCH REQUIRED IMPORTED_TARGET gstreamer-1.0 gstreamer-app-1.0)
target_link_libraries(orvane_bench_screen_capture PRIVATE PkgConfig::GST_SCREEN_BENCH)
