# The formatting of every C++ file is a test of its own (scripts/check-format, clang-format 14).
add_test(NAME format_check COMMAND ${PROJECT_SOURCE_DIR}/scripts/check-format ${PROJECT_SOURCE_DIR})
set_tests_properties(format_check PROPERTIES TIMEOUT 120 LABELS unit)
