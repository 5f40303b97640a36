# `cmake --build <dir> --target bench_update_delivery` runs the update delivery
# comparison (bench/update_delivery.py) by hand, as root or where user
# namespaces are allowed; it is a benchmark with its baseline in the same
# run, not a test. Meant for a Release build.
if(TARGET velko-workspace-admin AND TARGET bench_bare_transport)
  add_custom_target(bench_update_delivery
    COMMAND ${Python3_EXECUTABLE} ${CMAKE_CURRENT_LIST_DIR}/update_delivery.py
            --shell $<TARGET_FILE:velko-workspace-admin> --bare $<TARGET_FILE:bench_bare_transport>
            --json ${PROJECT_BINARY_DIR}/bench_update_delivery.json
    DEPENDS velko-workspace-admin bench_bare_transport
    USES_TERMINAL
    VERBATIM)
endif()
