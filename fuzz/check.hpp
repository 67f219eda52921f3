// The oracle of a fuzz harness: a broken expectation prints what broke and
// aborts, which libFuzzer records as a crash with the input that caused it.
#pragma once

#include <cstdio>
#include <cstdlib>
#include <source_location>
#include <string_view>

namespace fuzzing {

// What the checks of this thread are about now ("the href place"), printed with a failure.
inline thread_local std::string_view checkScope;

// Names the scope of the checks made while it lives.
class CheckScope {
 public:
  explicit CheckScope(std::string_view what) noexcept : outer_(checkScope) { checkScope = what; }
  ~CheckScope() { checkScope = outer_; }
  CheckScope(const CheckScope&) = delete;
  CheckScope& operator=(const CheckScope&) = delete;

 private:
  std::string_view outer_;
};

inline void Check(bool holds, std::string_view expectation,
                  std::source_location where = std::source_location::current()) {
  if (holds) return;
  std::fprintf(stderr, "fuzz check failed at %s:%u: %.*s%s%.*s\n", where.file_name(),
               static_cast<unsigned>(where.line()), static_cast<int>(expectation.size()),
               expectation.data(), checkScope.empty() ? "" : " in ",
               static_cast<int>(checkScope.size()), checkScope.data());
  std::abort();
}

}  // namespace fuzzing
