# testsupport::HttpClient: raw-socket HTTP for end-to-end tests. It is also its
# own small library, so tests of lib/http can use it without the database helpers.
add_library(blog_test_http_client STATIC ${CMAKE_CURRENT_LIST_DIR}/http_client.cpp)
target_link_libraries(blog_test_http_client PUBLIC Threads::Threads)
target_link_libraries(blog_test_support PUBLIC blog_test_http_client)
