# Reading the update piece body: simdjson (DOM and on-demand) against nlohmann::json.
find_package(simdjson REQUIRED)
add_executable(bench_json_reader ${CMAKE_CURRENT_LIST_DIR}/json_reader_bench.cc)
target_link_libraries(bench_json_reader PRIVATE simdjson::simdjson nlohmann_json::nlohmann_json)
