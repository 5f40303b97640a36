# The main-loop lag probe (bench/lag_probe.cc): a library the benchmarks put
# into the shell and every bare baseline with LD_PRELOAD, so that every program
# is measured by the same GLib timeout; bench/lag_probe.py drives it. It needs
# GLib alone, which every program it goes into has loaded anyway.
pkg_check_modules(GLIB_UNIX REQUIRED IMPORTED_TARGET glib-2.0)
add_library(bench_lag_probe MODULE ${CMAKE_CURRENT_LIST_DIR}/lag_probe.cc)
target_link_libraries(bench_lag_probe PRIVATE PkgConfig::GLIB_UNIX ${CMAKE_DL_LIBS})
set_target_properties(bench_lag_probe PROPERTIES CXX_VISIBILITY_PRESET hidden)
