# PNG encoding is measured beside libdeflate compressing the same filtered rows, and beside
# libpng writing a screen at scrot's level.
pkg_check_modules(PIXELS_BENCH_DEFLATE REQUIRED IMPORTED_TARGET libdeflate)
find_package(PNG REQUIRED)
target_link_libraries(orvane_bench_pixels PRIVATE PkgConfig::PIXELS_BENCH_DEFLATE PNG::PNG)
