# The benchmark reads poses of elements in three GTK windows of the window-tracking test
# window program and lists the top-level windows, beside a plain accessibility walk
# (python3-pyatspi) and xwininfo; it needs a display and a session bus
# (scripts/with-display) and skips without them.
target_link_libraries(orvane_bench_window_track PRIVATE orvane_testkit orvane_screen_capture orvane_platform_screen)
if(TARGET orvane_track_test_window)
  orvane_tree_path_definitions(orvane_bench_window_track
    ORVANE_TRACK_TEST_WINDOW "$<TARGET_FILE:orvane_track_test_window>")
  add_dependencies(orvane_bench_window_track orvane_track_test_window)
endif()
