# The error handler, the background failure mails and their throttle.
set(BLOG_SITE_DOMAIN "permalun.ru" CACHE STRING "Domain name in the subject of failure mails")

target_sources(internal PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/error_handler.cpp
  ${CMAKE_CURRENT_LIST_DIR}/failure_notifier.cpp
  ${CMAKE_CURRENT_LIST_DIR}/mail_throttle.cpp)
target_compile_definitions(internal PRIVATE BLOG_SITE_DOMAIN="${BLOG_SITE_DOMAIN}")
target_link_libraries(internal PUBLIC blog_http blog_log)

blog_test(NAME failure_notifier_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/failure_notifier_test.cpp
          ${CMAKE_CURRENT_LIST_DIR}/failure_notifier.cpp
          ${CMAKE_CURRENT_LIST_DIR}/mail_throttle.cpp
  LIBS blog_error blog_log)

# Renders the real error template, so it needs the template engine.
if(TARGET blog_view)
  blog_test(NAME error_handler_test
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/error_handler_test.cpp
            ${CMAKE_CURRENT_LIST_DIR}/error_handler.cpp
            ${CMAKE_CURRENT_LIST_DIR}/failure_notifier.cpp
            ${CMAKE_CURRENT_LIST_DIR}/mail_throttle.cpp
    LIBS blog_http_testing blog_view blog_log)
  target_compile_definitions(error_handler_test PRIVATE BLOG_SITE_DOMAIN="${BLOG_SITE_DOMAIN}")
endif()

# The real error page in the real layout, with the template functions of engine.cpp.
if(TARGET blog_view AND EXISTS ${CMAKE_CURRENT_LIST_DIR}/engine.cpp)
  blog_test(NAME error_page_template_test
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/error_page_template_test.cpp
            ${CMAKE_CURRENT_LIST_DIR}/error_handler.cpp
            ${CMAKE_CURRENT_LIST_DIR}/failure_notifier.cpp
            ${CMAKE_CURRENT_LIST_DIR}/mail_throttle.cpp
            ${CMAKE_CURRENT_LIST_DIR}/engine.cpp
    LIBS blog_http_testing blog_view blog_log)
  target_compile_definitions(error_page_template_test PRIVATE
    BLOG_SITE_DOMAIN="${BLOG_SITE_DOMAIN}")
endif()
