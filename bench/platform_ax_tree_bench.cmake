# The benchmark reads the accessibility test window (a GTK window with a 1000-row list) and
# compares with python3-pyatspi walking the same window; it needs a display and a session
# bus (scripts/with-display) and skips without them.
target_link_libraries(orvane_bench_platform_ax_tree PRIVATE orvane_testkit)
if(TARGET orvane_ax_test_window)
  orvane_tree_path_definitions(orvane_bench_platform_ax_tree
    ORVANE_AX_TEST_WINDOW "$<TARGET_FILE:orvane_ax_test_window>")
  add_dependencies(orvane_bench_platform_ax_tree orvane_ax_test_window)
endif()
