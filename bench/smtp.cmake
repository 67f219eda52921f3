# Client CPU per STARTTLS mail against a local aiosmtpd.
add_executable(smtp_tls ${CMAKE_CURRENT_LIST_DIR}/smtp_tls.cpp)
target_link_libraries(smtp_tls PRIVATE blog_smtp blog_test_smtp)
