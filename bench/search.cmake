# The search index on a generated corpus: build time, memory, query latency; and the corpus
# as files for the database the search section of bench/run serves.
add_executable(search_bench ${CMAKE_CURRENT_LIST_DIR}/search_bench.cpp ${CMAKE_CURRENT_LIST_DIR}/search_corpus.cpp)
target_link_libraries(search_bench PRIVATE blog_search Threads::Threads)
