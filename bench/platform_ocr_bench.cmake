# The benchmark paints its screenshot with Cairo and writes it for the tesseract command
# into a folder of the test kit.
pkg_check_modules(OCR_BENCH_CAIRO REQUIRED IMPORTED_TARGET cairo)
target_link_libraries(orvane_bench_platform_ocr PRIVATE PkgConfig::OCR_BENCH_CAIRO orvane_testkit)
