# The surface benchmark runs the test program and a bare web view on a display
# (scripts/with-display).
if(TARGET orvane_test_host)
  orvane_tree_path_definitions(orvane_bench_surface
    ORVANE_TEST_HOST "$<TARGET_FILE:orvane_test_host>")
  add_dependencies(orvane_bench_surface orvane_test_host)
endif()
target_link_libraries(orvane_bench_surface PRIVATE orvane_testkit orvane_config orvane_web_assets
  orvane_platform_shell)
