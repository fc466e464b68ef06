# The virtual camera benchmark reads the sections' layout, a header-only part.
target_link_libraries(orvane_bench_camera PRIVATE orvane_vcam_sections)
