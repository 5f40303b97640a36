# The bare-window baseline: a GTK + WebKit window with nothing of the shell,
# sandboxed like the shell, for the start-up and idle-memory figures of
# bench/all_figures.py. It carries no page calls, so it is not one of the
# transport baselines.
add_executable(bench_bare_window ${CMAKE_CURRENT_LIST_DIR}/bare_window.cc)
target_link_libraries(bench_bare_window PRIVATE PkgConfig::GTK3 PkgConfig::WEBKIT)
