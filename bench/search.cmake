# The search index on a generated corpus: build time, memory, query latency; and the corpus
# as files for the database the search section of bench/run serves.
add_executable(search_bench ${CMAKE_CURRENT_LIST_DIR}/search_bench.cpp ${CMAKE_CURRENT_LIST_DIR}/search_corpus.cpp)
target_link_libraries(search_bench PRIVATE blog_search Threads::Threads)
# Whole search pages in process: the service's results, their view data and the rendered page,
# with the heap allocations per page.
add_executable(search_pages ${CMAKE_CURRENT_LIST_DIR}/search_pages.cpp ${CMAKE_CURRENT_LIST_DIR}/search_corpus.cpp)
target_link_libraries(search_pages PRIVATE internal malloc_counter Threads::Threads)
target_compile_definitions(search_pages PRIVATE BLOG_SITE_TEMPLATES="${PROJECT_SOURCE_DIR}/internal/templates")
