# The blog's template engine and the functions of its templates.
target_sources(internal PRIVATE ${CMAKE_CURRENT_LIST_DIR}/engine.cpp)
target_link_libraries(internal PUBLIC blog_view)

blog_test(NAME server_engine_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/engine_test.cpp ${CMAKE_CURRENT_LIST_DIR}/engine.cpp
  LIBS blog_view)
