# testsupport::TestDatabase (a throwaway database with the blog's schema), the settings that
# point the app at it, and the DatabaseSuite fixture over it (database_fixture.hpp, header only).
target_sources(blog_test_support PRIVATE ${CMAKE_CURRENT_LIST_DIR}/database.cpp)
# It talks to the server through Connector/C directly (lib/sql/mysql_api.hpp).
target_link_libraries(blog_test_support PUBLIC blog_sql PRIVATE PkgConfig::MARIADB)
