# The bench makes its cursor picture as a PNG.
target_link_libraries(orvane_bench_recording_tracks PRIVATE orvane_pixels)
