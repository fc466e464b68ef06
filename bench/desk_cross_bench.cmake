# The crossing benchmark starts two programs of this build (the test host) on two displays.
find_package(nlohmann_json 3 REQUIRED)
if(TARGET orvane_test_host)
  target_link_libraries(orvane_bench_desk_cross PRIVATE orvane_testkit orvane_identity
    orvane_platform_pointer_input nlohmann_json::nlohmann_json)
  orvane_tree_path_definitions(orvane_bench_desk_cross
    ORVANE_TEST_HOST "$<TARGET_FILE:orvane_test_host>")
  add_dependencies(orvane_bench_desk_cross orvane_test_host)
else()
  set_target_properties(orvane_bench_desk_cross PROPERTIES EXCLUDE_FROM_ALL TRUE)
endif()
