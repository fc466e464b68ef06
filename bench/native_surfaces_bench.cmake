# The native ink path and, beside it, headless chromium (run under scripts/with-display for
# the window stage).
target_link_libraries(orvane_bench_native_surfaces PRIVATE orvane_platform_native_surface orvane_json)
