# `cmake --build <dir> --target bench_all_figures` runs bench/all_figures.py
# (as root, or where user namespaces are allowed): every figure of the shell
# against the bare extension, scheme and window, in one run. Meant for a
# Release build; a benchmark, not a test. Made at the end of the folder, when
# the shell's target exists.
function(velko_bench_all_figures_target)
  add_custom_target(bench_all_figures
    COMMAND ${Python3_EXECUTABLE} ${CMAKE_CURRENT_SOURCE_DIR}/all_figures.py --build ${PROJECT_BINARY_DIR}
            --json ${PROJECT_BINARY_DIR}/bench_all_figures.json
    DEPENDS velko-workspace-admin bench_bare_extension bench_bare_transport bench_bare_window bench_lag_probe
    USES_TERMINAL
    VERBATIM)
endfunction()
cmake_language(DEFER CALL velko_bench_all_figures_target)
