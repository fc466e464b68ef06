# The start-up benchmark runs the built program; it needs a display (scripts/with-display).
orvane_tree_path_definitions(orvane_bench_app ORVANE_EXE "$<TARGET_FILE:orvane>")
add_dependencies(orvane_bench_app orvane)
target_link_libraries(orvane_bench_app PRIVATE orvane_testkit)
