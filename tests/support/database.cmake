# testsupport::TestDatabase: a fresh database with the blog's schema per test binary.
target_sources(blog_test_support PRIVATE ${CMAKE_CURRENT_LIST_DIR}/database.cpp)
target_link_libraries(blog_test_support PUBLIC blog_sql)
