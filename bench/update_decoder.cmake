# The update piece decoder against memcpy and the byte-at-a-time reference,
# plus the per-piece work of the chunk command. Run by hand; not a test.
add_executable(bench_update_decoder ${CMAKE_CURRENT_LIST_DIR}/update_decoder.cc)
target_link_libraries(bench_update_decoder PRIVATE velko_update)
