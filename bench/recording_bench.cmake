# The comparison with a plain ximagesrc ! x264enc ! mp4mux recording of the same display.
pkg_check_modules(GST_RECORDING_BENCH REQUIRED IMPORTED_TARGET gstreamer-1.0 gstreamer-app-1.0)
# The export of a take and the player's preview beside GStreamer's own crop and re-encode.
target_link_libraries(orvane_bench_recording PRIVATE orvane_screen_capture
  orvane_platform_media_runtime orvane_testkit orvane_video_export orvane_capture_play
  orvane_captures orvane_overlay_render orvane_recording PkgConfig::GST_RECORDING_BENCH)
