// The allocation count of bench/malloc_counter.cpp, for a benchmark linked with the library
// (target malloc_counter): every malloc, calloc and realloc of the process so far.
#pragma once

extern "C" unsigned long long blog_malloc_count();
