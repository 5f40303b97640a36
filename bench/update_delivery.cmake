# `cmake --build <dir> --target bench_update_delivery` runs the update delivery
# comparison (bench/update_delivery.py) by hand, as root or where user
# namespaces are allowed; it is a benchmark with its baselines in the same
# run, not a test. Meant for a Release build. Made at the end of the folder,
# when every fragment has added its baselines to VELKO_BENCH_BASELINE_ARGS.
function(velko_bench_update_delivery_target)
  add_custom_target(bench_update_delivery
    COMMAND ${Python3_EXECUTABLE} ${CMAKE_CURRENT_SOURCE_DIR}/update_delivery.py
            --shell $<TARGET_FILE:velko-workspace-admin> ${VELKO_BENCH_BASELINE_ARGS}
            --json ${PROJECT_BINARY_DIR}/bench_update_delivery.json
    DEPENDS velko-workspace-admin ${VELKO_BENCH_BASELINE_TARGETS}
    USES_TERMINAL
    VERBATIM)
endfunction()
cmake_language(DEFER CALL velko_bench_update_delivery_target)
