// A plain logger: one line on standard error, prefixed with the local date and time.
#pragma once

#include <ctime>
#include <string>
#include <string_view>

// Named logging, not log: the C library declares a function ::log (<cmath>), and a namespace
// may not share its name with a function in the same scope.
namespace logging {

// "YYYY/MM/DD HH:MM:SS text" and a line end; no second line end when text already ends in one.
std::string FormatLine(const std::tm& local_time, std::string_view text);

// Writes FormatLine(now, text) to standard error in one write. Thread-safe: lines of
// concurrent callers never interleave.
void Print(std::string_view text);

// Print, then ends the process with exit status 1 (without running destructors of statics).
[[noreturn]] void Fatal(std::string_view text);

}  // namespace logging
