target_sources(blog_test_support PRIVATE ${CMAKE_CURRENT_LIST_DIR}/daemon.cpp)
