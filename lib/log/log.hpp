// A plain logger: one line on standard error, prefixed with the local date and time.
#pragma once

#include <ctime>
#include <string>
#include <string_view>

// A class of static functions rather than a namespace: the C library declares a function ::log,
// which a namespace of that name would clash with, while a class name may live beside it.
struct log final {
  log() = delete;

  // "YYYY/MM/DD HH:MM:SS text" and a line end; no second line end when text already ends in one.
  static std::string FormatLine(const std::tm& local_time, std::string_view text);

  // Writes FormatLine(now, text) to standard error in one write. Thread-safe: lines of
  // concurrent callers never interleave.
  static void Print(std::string_view text);

  // Print, then ends the process with exit status 1 (without running destructors of statics).
  [[noreturn]] static void Fatal(std::string_view text);
};
