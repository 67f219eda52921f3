# Every header of ours must compile on its own: one generated translation unit per header includes
# it twice (the second time catches a missing #pragma once) and nothing else. The object library
# blog_header_check compiles them with the same flags as the rest of the build; it is part of the
# default build (option BLOG_HEADER_CHECK), so a header that leans on its includer's includes
# fails `cmake --build`.

# A glob is right here, unlike for sources: the check is for every header, also one nobody listed.
file(GLOB_RECURSE BLOG_HEADERS CONFIGURE_DEPENDS RELATIVE ${PROJECT_SOURCE_DIR}
  ${PROJECT_SOURCE_DIR}/lib/*.hpp ${PROJECT_SOURCE_DIR}/lib/*.h
  ${PROJECT_SOURCE_DIR}/internal/*.hpp ${PROJECT_SOURCE_DIR}/internal/*.h
  ${PROJECT_SOURCE_DIR}/cmd/*.hpp ${PROJECT_SOURCE_DIR}/cmd/*.h
  ${PROJECT_SOURCE_DIR}/tests/*.hpp ${PROJECT_SOURCE_DIR}/tests/*.h
  ${PROJECT_SOURCE_DIR}/fuzz/*.hpp ${PROJECT_SOURCE_DIR}/fuzz/*.h
  ${PROJECT_SOURCE_DIR}/bench/*.hpp ${PROJECT_SOURCE_DIR}/bench/*.h)

set(units)
foreach(header IN LISTS BLOG_HEADERS)
  set(unit ${PROJECT_BINARY_DIR}/header_check/${header}.cpp)
  # file(CONFIGURE) rewrites the unit only when its text changes, so a new configure recompiles nothing.
  file(CONFIGURE OUTPUT ${unit} CONTENT "#include \"${header}\"\n#include \"${header}\"\n" @ONLY)
  list(APPEND units ${unit})
endforeach()

add_library(blog_header_check OBJECT ${units})
# Our headers need only the repository root on the include path; the outside libraries they use
# bring their include directories and definitions. Nothing is linked: the objects go nowhere.
target_link_libraries(blog_header_check PRIVATE
  Boost::headers Boost::json Boost::url PkgConfig::MARIADB OpenSSL::SSL OpenSSL::Crypto
  ICU::uc ICU::i18n fmt::fmt GTest::gtest GTest::gmock Threads::Threads PkgConfig::CMARK_GFM
  PkgConfig::T3HIGHLIGHT)
