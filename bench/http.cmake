# The same lib/http serving pre-rendered bytes: the render-cost yardstick.
add_executable(raw_server ${CMAKE_CURRENT_LIST_DIR}/raw_server.cpp)
target_link_libraries(raw_server PRIVATE blog_http blog_http_static)
