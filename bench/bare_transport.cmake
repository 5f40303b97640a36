# The bare-transport baseline: a GTK + WebKit window whose "velko-ipc" scheme
# answers every call at once, so the shell's transport can be compared with
# the raw cost of the primitive it is built on (bench/run_transport_bench.py).
velko_embed(VELKO_BARE_SHIM INPUT ${CMAKE_CURRENT_LIST_DIR}/bare_transport_shim.js
            NAMESPACE velko::bench SYMBOL bare_shim)
add_executable(bench_bare_transport ${CMAKE_CURRENT_LIST_DIR}/bare_transport.cc ${VELKO_BARE_SHIM})
target_link_libraries(bench_bare_transport PRIVATE PkgConfig::GTK3 PkgConfig::WEBKIT)
list(APPEND VELKO_BENCH_BASELINE_ARGS --bare-scheme $<TARGET_FILE:bench_bare_transport>)
list(APPEND VELKO_BENCH_BASELINE_TARGETS bench_bare_transport)

# `cmake --build <dir> --target bench_transport` runs the comparison (as root,
# or where user namespaces are allowed) of every baseline built here and the
# shell. The target is made at the end of the folder, when every
# fragment has added its baselines to VELKO_BENCH_BASELINE_ARGS.
function(velko_bench_transport_target)
  set(args ${VELKO_BENCH_BASELINE_ARGS} --json ${PROJECT_BINARY_DIR}/bench_transport.json
           --shell $<TARGET_FILE:velko-workspace-admin>)
  set(deps ${VELKO_BENCH_BASELINE_TARGETS} velko-workspace-admin)
  add_custom_target(bench_transport
    COMMAND ${Python3_EXECUTABLE} ${CMAKE_CURRENT_SOURCE_DIR}/run_transport_bench.py ${args}
    DEPENDS ${deps}
    USES_TERMINAL
    VERBATIM)
endfunction()
cmake_language(DEFER CALL velko_bench_transport_target)
