# Micro-benchmark of one article page rendered in its layout.
add_executable(render_bench ${CMAKE_CURRENT_LIST_DIR}/render.cpp)
target_link_libraries(render_bench PRIVATE internal benchmark::benchmark Threads::Threads)
target_compile_definitions(render_bench PRIVATE
  BLOG_BENCH_TEMPLATES="${PROJECT_SOURCE_DIR}/lib/view/testdata/bench"
  BLOG_SITE_TEMPLATES="${PROJECT_SOURCE_DIR}/internal/templates")
# The counting operator new/delete pair trips a false positive of g++ 12.
target_compile_options(render_bench PRIVATE -Wno-mismatched-new-delete)
