# The script-message baseline: a GTK + WebKit window whose page calls go to a
# script message handler with reply, posted to from the page's world
# (--world main) or through a relay in a private script world
# (--world private); see bench/run_transport_bench.py --bare-message.
velko_embed(VELKO_BARE_MESSAGE_SCRIPTS INPUT ${CMAKE_CURRENT_LIST_DIR}/bare_message_shim.js
            NAMESPACE velko::bench SYMBOL bare_message_shim)
velko_embed(VELKO_BARE_MESSAGE_SCRIPTS INPUT ${CMAKE_CURRENT_LIST_DIR}/bare_message_port_shim.js
            NAMESPACE velko::bench SYMBOL bare_message_port_shim)
velko_embed(VELKO_BARE_MESSAGE_SCRIPTS INPUT ${CMAKE_CURRENT_LIST_DIR}/bare_message_relay.js
            NAMESPACE velko::bench SYMBOL bare_message_relay)
add_executable(bench_bare_message ${CMAKE_CURRENT_LIST_DIR}/bare_message.cc ${VELKO_BARE_MESSAGE_SCRIPTS})
target_link_libraries(bench_bare_message PRIVATE PkgConfig::GTK3 PkgConfig::WEBKIT)
list(APPEND VELKO_BENCH_BASELINE_ARGS --bare-message $<TARGET_FILE:bench_bare_message>
                                      --bare-message-private $<TARGET_FILE:bench_bare_message>)
list(APPEND VELKO_BENCH_BASELINE_TARGETS bench_bare_message)
