// The oracle of a fuzz harness: a broken expectation prints what broke and
// aborts, which libFuzzer records as a crash with the input that caused it.
#pragma once

#include <cstdio>
#include <cstdlib>
#include <source_location>
#include <string_view>

namespace fuzzing {

inline void Check(bool holds, std::string_view expectation,
                  std::source_location where = std::source_location::current()) {
  if (holds) return;
  std::fprintf(stderr, "fuzz check failed at %s:%u: %.*s\n", where.file_name(),
               static_cast<unsigned>(where.line()), static_cast<int>(expectation.size()),
               expectation.data());
  std::abort();
}

}  // namespace fuzzing
