# The bare-transport baseline: a GTK + WebKit window whose "velko-ipc" scheme
# answers every call at once, so the shell's transport can be compared with
# the raw cost of the primitive it is built on (bench/run_transport_bench.py).
velko_embed(VELKO_BARE_SHIM INPUT ${CMAKE_CURRENT_LIST_DIR}/bare_transport_shim.js
            NAMESPACE velko::bench SYMBOL bare_shim)
add_executable(bench_bare_transport ${CMAKE_CURRENT_LIST_DIR}/bare_transport.cc ${VELKO_BARE_SHIM})
target_link_libraries(bench_bare_transport PRIVATE PkgConfig::GTK3 PkgConfig::WEBKIT)

# `cmake --build <dir> --target bench_transport` runs the comparison (as root,
# or where user namespaces are allowed), the shell included once it builds.
set(_bench_args --bare $<TARGET_FILE:bench_bare_transport> --json ${PROJECT_BINARY_DIR}/bench_transport.json)
set(_bench_deps bench_bare_transport)
if(TARGET velko-workspace-admin)
  list(APPEND _bench_args --shell $<TARGET_FILE:velko-workspace-admin>)
  list(APPEND _bench_deps velko-workspace-admin)
endif()
add_custom_target(bench_transport
  COMMAND ${Python3_EXECUTABLE} ${CMAKE_CURRENT_LIST_DIR}/run_transport_bench.py ${_bench_args}
  DEPENDS ${_bench_deps}
  USES_TERMINAL
  VERBATIM)
