# Cost and memory of one metrics sample (bench/sampler runs it next to many foreign sockets).
add_executable(metrics_sampler ${CMAKE_CURRENT_LIST_DIR}/metrics_sampler.cpp)
target_link_libraries(metrics_sampler PRIVATE blog_http_metrics)
