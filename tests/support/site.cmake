# testsupport::AdminSiteTest, testsupport::AdminBrowserSite and the settings and form bodies the
# end-to-end tests of the site share; a library of its own, as it needs both the database helpers
# and the mail peer.
add_library(blog_test_site STATIC
  ${CMAKE_CURRENT_LIST_DIR}/admin_site.cpp
  ${CMAKE_CURRENT_LIST_DIR}/admin_browser.cpp
  ${CMAKE_CURRENT_LIST_DIR}/form_body.cpp
  ${CMAKE_CURRENT_LIST_DIR}/site_settings.cpp
)
target_link_libraries(blog_test_site PUBLIC blog_test_support blog_test_smtp)
