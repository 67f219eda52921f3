# testsupport::WebDriver: headless Chromium through chromedriver for browser tests.
add_library(blog_test_webdriver STATIC ${CMAKE_CURRENT_LIST_DIR}/webdriver.cpp)
target_link_libraries(blog_test_webdriver PUBLIC blog_test_http_client PRIVATE Boost::json)
target_link_libraries(blog_test_support PUBLIC blog_test_webdriver)
