# The web-process-extension baseline: a GTK + WebKit window whose page calls
# go through an extension module in the web process, as WebKitUserMessages
# with replies; see bench/run_transport_bench.py --bare-extension. The module
# gets a folder of its own, because WebKit loads every module in the folder it
# is given.
pkg_check_modules(WEBKIT_WEB_EXTENSION REQUIRED IMPORTED_TARGET webkit2gtk-web-extension-4.1)
velko_embed(VELKO_BARE_EXTENSION_SHIM INPUT ${CMAKE_CURRENT_LIST_DIR}/bare_extension_shim.js
            NAMESPACE velko::bench SYMBOL bare_extension_shim)
add_library(bench_bare_extension_module MODULE ${CMAKE_CURRENT_LIST_DIR}/bare_extension_module.cc
            ${VELKO_BARE_EXTENSION_SHIM})
target_link_libraries(bench_bare_extension_module PRIVATE PkgConfig::WEBKIT_WEB_EXTENSION)
set_target_properties(bench_bare_extension_module PROPERTIES
  LIBRARY_OUTPUT_DIRECTORY ${CMAKE_CURRENT_BINARY_DIR}/bare_extension
  CXX_VISIBILITY_PRESET hidden)

add_executable(bench_bare_extension ${CMAKE_CURRENT_LIST_DIR}/bare_extension.cc)
target_link_libraries(bench_bare_extension PRIVATE PkgConfig::GTK3 PkgConfig::WEBKIT)
target_compile_definitions(bench_bare_extension PRIVATE
  VELKO_BENCH_EXTENSION_DIR="$<TARGET_FILE_DIR:bench_bare_extension_module>")
# The program is useless without its module, so building one builds both.
add_dependencies(bench_bare_extension bench_bare_extension_module)
list(APPEND VELKO_BENCH_BASELINE_ARGS --bare-extension $<TARGET_FILE:bench_bare_extension>)
list(APPEND VELKO_BENCH_BASELINE_TARGETS bench_bare_extension)
