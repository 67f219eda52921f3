# One 12-megapixel JPEG processed as an upload is: time on one core, peak memory.
add_executable(media_bench ${CMAKE_CURRENT_LIST_DIR}/media_bench.cpp)
target_link_libraries(media_bench PRIVATE internal)
