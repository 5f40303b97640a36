# The bare-transport baseline: a GTK + WebKit window whose "velko-ipc" scheme
# answers every call at once, so the shell's transport can be compared with
# the raw cost of the primitive it is built on (bench/run_transport_bench.py).
velko_embed(VELKO_BARE_SHIM INPUT ${CMAKE_CURRENT_LIST_DIR}/bare_transport_shim.js
            NAMESPACE velko::bench SYMBOL bare_shim)
add_executable(bench_bare_transport ${CMAKE_CURRENT_LIST_DIR}/bare_transport.cc ${VELKO_BARE_SHIM})
target_link_libraries(bench_bare_transport PRIVATE PkgConfig::GTK3 PkgConfig::WEBKIT)
