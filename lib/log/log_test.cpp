// The dated log line.
#include "lib/log/log.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace {

std::tm Time(int year, int month, int day, int hour, int minute, int second) {
  std::tm t{};
  // std::tm counts years from 1900 and months from 0, so January 2024 is stored as 124 and 0.
  t.tm_year = year - 1900;
  t.tm_mon = month - 1;
  t.tm_mday = day;
  t.tm_hour = hour;
  t.tm_min = minute;
  t.tm_sec = second;
  return t;
}

TEST(LogFormatLine, Table) {
  struct Case {
    std::tm time;
    std::string text;
    std::string want;
  };
  // Covers an empty text, which keeps the blank after the time, a year padded to four digits, a
  // line end that is not doubled, and one inside the text that stays.
  const std::vector<Case> cases = {
      {Time(2024, 1, 5, 3, 4, 5), "open x: no such file or directory",
       "2024/01/05 03:04:05 open x: no such file or directory\n"},
      {Time(2023, 12, 31, 23, 59, 59), "", "2023/12/31 23:59:59 \n"},
      {Time(999, 10, 10, 10, 10, 10), "ends in a line end\n",
       "0999/10/10 10:10:10 ends in a line end\n"},
      {Time(2024, 2, 29, 0, 0, 0), "two\nlines", "2024/02/29 00:00:00 two\nlines\n"},
  };
  for (const auto& c : cases) EXPECT_EQ(logging::FormatLine(c.time, c.text), c.want);
}

// Points standard error at a fresh temporary file while alive.
class StderrToFile {
 public:
  StderrToFile() : path_(testing::TempDir() + "log_test_stderr") {
    int fd = ::open(path_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    // Keeps the real standard error under a second descriptor, so the destructor can put it back.
    saved_ = ::dup(STDERR_FILENO);
    ::dup2(fd, STDERR_FILENO);
    ::close(fd);
  }
  ~StderrToFile() {
    ::dup2(saved_, STDERR_FILENO);
    ::close(saved_);
    std::remove(path_.c_str());
  }
  std::string Contents() const {
    std::ifstream in(path_, std::ios::binary);
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
  }

 private:
  std::string path_;
  int saved_;
};

// Used by std::regex and by the death test, whose POSIX syntax has no \d; hence the bracketed
// digits.
const char kPrefix[] = "[0-9]{4}/[0-9]{2}/[0-9]{2} [0-9]{2}:[0-9]{2}:[0-9]{2} ";

TEST(LogPrint, ConcurrentLinesStayWhole) {
  constexpr int kThreads = 8;
  constexpr int kLines = 50;
  std::string contents;
  {
    StderrToFile capture;
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
      threads.emplace_back([t] {
        // Each thread repeats a letter of its own, so a line mixed from two threads would hold two
        // different letters.
        const std::string text(2000, static_cast<char>('a' + t));
        for (int i = 0; i < kLines; ++i) logging::Print(text);
      });
    }
    for (auto& thread : threads) thread.join();
    // Read after the joins, when all lines are written, and before capture goes, because its
    // destructor removes the file.
    contents = capture.Contents();
  }
  // One captured letter and 1999 repeats of it make exactly the 2000 characters each call prints.
  const std::regex line(std::string(kPrefix) + "([a-h])\\1{1999}");
  std::istringstream in(contents);
  int count = 0;
  for (std::string l; std::getline(in, l); ++count)
    ASSERT_TRUE(std::regex_match(l, line)) << l.substr(0, 40);
  // The pattern alone would not notice missing lines; 8 threads of 50 lines must give 400.
  EXPECT_EQ(count, kThreads * kLines);
}

TEST(LogFatalDeathTest, WritesLineAndExitsWithOne) {
  // The statement runs in a child process, so the exit does not end the test run. The anchors
  // allow nothing else on standard error.
  EXPECT_EXIT(logging::Fatal("listen tcp :80: bind: permission denied"), testing::ExitedWithCode(1),
              std::string("^") + kPrefix + "listen tcp :80: bind: permission denied\n$");
}

}  // namespace
