# The bench makes its cursor picture as a PNG; the painter is built the way the program
# builds it, from a bundle read by the overlay render.
target_link_libraries(orvane_bench_recording_tracks PRIVATE orvane_pixels orvane_overlay_render)
