# The allocation counter that bench/run preloads into the server (see malloc_counter.cpp).
add_library(malloc_counter SHARED ${CMAKE_CURRENT_LIST_DIR}/malloc_counter.cpp)
