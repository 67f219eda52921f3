target_sources(internal PRIVATE ${CMAKE_CURRENT_LIST_DIR}/server.cpp)
target_link_libraries(internal PUBLIC blog_http blog_http_static blog_http_metrics blog_http_csrf)
