# The crop window benchmark runs the built program; it needs a display (scripts/with-display).
orvane_tree_path_definitions(orvane_bench_hud ORVANE_EXE "$<TARGET_FILE:orvane>")
add_dependencies(orvane_bench_hud orvane)
target_link_libraries(orvane_bench_hud PRIVATE orvane_testkit)
