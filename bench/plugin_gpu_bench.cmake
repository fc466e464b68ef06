target_link_libraries(orvane_bench_plugin_gpu PRIVATE orvane_pixels orvane_plugin_api orvane_testkit)
orvane_tree_path_definitions(orvane_bench_plugin_gpu
  ORVANE_PLUGIN_FIXTURES "${CMAKE_SOURCE_DIR}/libs/plugin-api/src/testdata/plugins")
