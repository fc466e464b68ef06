# The benchmark makes the windows it restacks with Xlib itself.
pkg_check_modules(SURFACE_STACK_BENCH_X11 REQUIRED IMPORTED_TARGET x11)
target_link_libraries(orvane_bench_platform_surface_stack PRIVATE
  PkgConfig::SURFACE_STACK_BENCH_X11)
