# testsupport::MakePicture and friends: test pictures made with libvips, metadata written by hand.
pkg_check_modules(TEST_PICTURE_ZLIB REQUIRED IMPORTED_TARGET zlib)
add_library(blog_test_pictures STATIC ${CMAKE_CURRENT_LIST_DIR}/pictures.cpp)
target_link_libraries(blog_test_pictures PRIVATE PkgConfig::VIPS PkgConfig::TEST_PICTURE_ZLIB)
