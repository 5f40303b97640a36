# The URL parser over the addresses the window meets, against copying the same
# inputs. Run by hand; not a test.
add_executable(bench_url_parser ${CMAKE_CURRENT_LIST_DIR}/url_parser.cc)
target_link_libraries(bench_url_parser PRIVATE velko_url)
