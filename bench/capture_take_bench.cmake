# The benchmark drives a capture session over the real desktop, beside ImageMagick.
target_link_libraries(orvane_bench_capture_take PRIVATE orvane_capture_editor orvane_captures
  orvane_hud orvane_capture_shot orvane_screen_capture orvane_platform_screen orvane_testkit)
