# Micro-benchmark of one administration form check: translator, validation and messages.
add_executable(forms_bench ${CMAKE_CURRENT_LIST_DIR}/forms.cpp)
target_link_libraries(forms_bench PRIVATE internal benchmark::benchmark Threads::Threads)
