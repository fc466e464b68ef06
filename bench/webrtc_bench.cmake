# The streaming benchmarks run a session server with the dispatcher and WebRTC peers on a Hub
# with a store in a private temporary folder, headless chromium as the viewer, and GStreamer's
# own x264 pipeline for comparison.
pkg_check_modules(GST_WEBRTC_BENCH REQUIRED IMPORTED_TARGET gstreamer-1.0)
target_link_libraries(orvane_bench_webrtc PRIVATE orvane_testkit orvane_hub orvane_identity
  orvane_store orvane_platform orvane_session_server orvane_sessions orvane_dispatch
  orvane_client_messages orvane_wiring orvane_access orvane_screen_capture orvane_local_input
  PkgConfig::GST_WEBRTC_BENCH)
target_compile_definitions(orvane_bench_webrtc PRIVATE
  ORVANE_VIEWER_PAGE="${CMAKE_SOURCE_DIR}/apps/host/src/webrtc/testdata/viewer.html")
