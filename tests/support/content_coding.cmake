# testsupport::Decode: gzip, br and zstd bodies read back with the real libraries.
pkg_check_modules(TEST_ZLIB REQUIRED IMPORTED_TARGET zlib)
pkg_check_modules(TEST_BROTLI REQUIRED IMPORTED_TARGET libbrotlidec)
pkg_check_modules(TEST_ZSTD REQUIRED IMPORTED_TARGET libzstd)
add_library(blog_test_content_coding STATIC ${CMAKE_CURRENT_LIST_DIR}/content_coding.cpp)
target_link_libraries(blog_test_content_coding PRIVATE PkgConfig::TEST_ZLIB PkgConfig::TEST_BROTLI
                      PkgConfig::TEST_ZSTD)
