# The plain-piece shortcut of velko_update_chunk against the argument reader,
# through the real dispatch function, in one run. Run by hand; not a test.
add_executable(bench_chunk_dispatch ${CMAKE_CURRENT_LIST_DIR}/chunk_dispatch.cc)
target_link_libraries(bench_chunk_dispatch PRIVATE velko_bridge velko_update)
