# blog_test(NAME name SOURCES a.cpp ... LIBS lib ... LABELS kind ...): one GoogleTest binary registered
# with CTest. Every test names its kind (unit, db, e2e or browser) so `ctest -L unit` picks the fast ones.
# Tests find the repository through BLOG_SOURCE_DIR, the app binary through BLOG_APP and the
# migrate binary through BLOG_MIGRATE.
function(blog_test)
  cmake_parse_arguments(T "" "NAME;TIMEOUT" "SOURCES;LIBS;LABELS" ${ARGN})
  add_executable(${T_NAME} ${T_SOURCES})
  target_link_libraries(${T_NAME} PRIVATE ${T_LIBS} GTest::gtest GTest::gmock GTest::gtest_main Threads::Threads)
  add_test(NAME ${T_NAME} COMMAND ${T_NAME})
  if(NOT T_TIMEOUT)
    set(T_TIMEOUT 300)
  endif()
  set_tests_properties(${T_NAME} PROPERTIES TIMEOUT ${T_TIMEOUT}
    ENVIRONMENT
    "BLOG_SOURCE_DIR=${PROJECT_SOURCE_DIR};BLOG_APP=$<TARGET_FILE:app>;BLOG_MIGRATE=$<TARGET_FILE:migrate>")
  if(NOT T_LABELS)
    message(FATAL_ERROR "blog_test(${T_NAME}): LABELS unit, db, e2e or browser missing")
  endif()
  set_tests_properties(${T_NAME} PROPERTIES LABELS "${T_LABELS}")
endfunction()
