# The client of the cold-page runs: distinct addresses over keep-alive connections.
add_executable(cold_client ${CMAKE_CURRENT_LIST_DIR}/cold_client.cpp)
target_link_libraries(cold_client PRIVATE Threads::Threads)
# One statement in one round trip against two.
add_executable(statement_bench ${CMAKE_CURRENT_LIST_DIR}/statement.cpp)
target_link_libraries(statement_bench PRIVATE blog_sql benchmark::benchmark Threads::Threads)
