# Micro-benchmarks of administration form requests: translator, validation and messages,
# binding, and the "action" form value.
add_executable(forms_bench ${CMAKE_CURRENT_LIST_DIR}/forms.cpp)
target_link_libraries(forms_bench PRIVATE internal blog_http_testing benchmark::benchmark Threads::Threads)
