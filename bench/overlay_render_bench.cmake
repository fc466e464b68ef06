# The overlay render benchmark paints on the canvas and keeps its files in a private
# temporary folder.
target_link_libraries(orvane_bench_overlay_render PRIVATE orvane_canvas orvane_testkit)
