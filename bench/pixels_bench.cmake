# PNG encoding is measured beside libdeflate compressing the same filtered rows.
pkg_check_modules(PIXELS_BENCH_DEFLATE REQUIRED IMPORTED_TARGET libdeflate)
target_link_libraries(orvane_bench_pixels PRIVATE PkgConfig::PIXELS_BENCH_DEFLATE)
