# testsupport::SmtpPeer (aiosmtpd from smtp_peer.py) and testsupport::FakeSmtpServer, in a
# library of their own so the mail tests need no database client.
add_library(blog_test_smtp STATIC ${CMAKE_CURRENT_LIST_DIR}/smtp_peer.cpp)
target_link_libraries(blog_test_smtp PUBLIC GTest::gtest Threads::Threads)
target_compile_definitions(blog_test_smtp PRIVATE
  BLOG_SMTP_PEER_SCRIPT="${CMAKE_CURRENT_LIST_DIR}/smtp_peer.py")
