# The comparison with a plain ximagesrc ! x264enc ! mp4mux recording of the same display.
pkg_check_modules(GST_RECORDING_BENCH REQUIRED IMPORTED_TARGET gstreamer-1.0 gstreamer-app-1.0)
target_link_libraries(orvane_bench_recording PRIVATE orvane_screen_capture
  orvane_platform_media_runtime orvane_testkit PkgConfig::GST_RECORDING_BENCH)
