// The access log: its lines are JSON whatever the request held, its writer
// keeps every line it can and counts the rest, and it follows a rotation.
#include "lib/http/access_log.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include <boost/json.hpp>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace http {
namespace {

namespace fs = std::filesystem;
namespace json = boost::json;
using namespace std::chrono_literals;

RequestRecord Sample() {
  // The duration is chosen off a round number: 81234 ns is 81.234 microseconds, and the line shows
  // it as 0.000081 seconds, cut to six decimals.
  return {.started = std::chrono::system_clock::time_point(
              std::chrono::microseconds(1714554245123456)),  // 2024-05-01T09:04:05.123456Z
          .method = "GET",
          .path = "/article/go",
          .query = "q=1",
          .status = 200,
          .bodyBytes = 512,
          .clientAddress = "192.0.2.7",
          .userAgent = "curl/7.88.1",
          .duration = 81234ns,
          .cacheHit = true};
}

TEST(AccessLogLineTest, OneJsonObjectWithTheOpenTelemetryNames) {
  std::string line;
  AppendAccessLogLine(Sample(), line);
  // The whole text is compared, so the order of the keys, the number formats and the closing line
  // feed are all fixed here, not only the values.
  EXPECT_EQ(line,
            "{\"time\":\"2024-05-01T09:04:05.123456Z\",\"http.request.method\":\"GET\","
            "\"url.path\":\"/article/go\",\"url.query\":\"q=1\","
            "\"http.response.status_code\":200,\"http.response.body.size\":512,"
            "\"client.address\":\"192.0.2.7\",\"user_agent.original\":\"curl/7.88.1\","
            "\"http.server.request.duration\":0.000081,\"page_cache.hit\":true}\n");
}

TEST(AccessLogLineTest, WhateverAClientSendsTheLineStaysValidJson) {
  // Each pair holds the bytes a client sends and the text a JSON parser must read back. Valid
  // text, multi-byte letters included, comes back unchanged. In the fourth pair, \xff and \xfe can
  // never occur in UTF-8 and \xd0 starts a two-byte sequence that the end cuts off, so three bad
  // bytes give three U+FFFD (EF BF BD).
  const std::vector<std::pair<std::string, std::string>> agents = {
      {"quote \" and \\ backslash", "quote \" and \\ backslash"},
      {"tab\tnew\nline\x01\x7f", "tab\tnew\nline\x01\x7f"},
      {"Пермалунь", "Пермалунь"},
      {"bad \xff\xfe utf-8 \xd0", "bad \xEF\xBF\xBD\xEF\xBF\xBD utf-8 \xEF\xBF\xBD"},
      {"", ""},
  };
  for (const auto& [agent, readBack] : agents) {
    SCOPED_TRACE(agent);
    RequestRecord record = Sample();
    record.userAgent = agent;
    record.path = agent;
    record.duration = 12345678901ns;
    std::string line;
    AppendAccessLogLine(record, line);
    ASSERT_EQ(line.back(), '\n');
    // The last byte is the only raw line feed. The one inside the second agent has to be escaped,
    // or one request would spread over two lines of the log.
    EXPECT_EQ(line.find('\n'), line.size() - 1);
    boost::system::error_code ec;
    const json::value parsed = json::parse(line, ec);
    ASSERT_FALSE(ec) << line;
    EXPECT_EQ(parsed.at("user_agent.original").as_string(), readBack);
    EXPECT_EQ(parsed.at("url.path").as_string(), readBack);
    // 12345678901 ns is 12.345678901 s. The expected 12.345678 shows that digits past the
    // microsecond are cut off; rounding would give 12.345679.
    EXPECT_DOUBLE_EQ(parsed.at("http.server.request.duration").to_number<double>(), 12.345678);
  }
}

class AccessLogFileTest : public testing::Test {
 protected:
  void SetUp() override {
    // The process id in the name keeps test processes that run at the same time out of each
    // other's directory. Whatever an earlier process with the same id left there is removed first.
    dir_ = fs::path(testing::TempDir()) / ("access_log_test_" + std::to_string(::getpid()));
    fs::remove_all(dir_);
    fs::create_directories(dir_);
  }
  void TearDown() override { fs::remove_all(dir_); }

  // A file that does not exist gives an empty vector, because reading from a stream that failed to
  // open ends at once. The rotation test relies on this while it polls.
  static std::vector<std::string> Lines(const fs::path& path) {
    std::ifstream in(path);
    std::vector<std::string> lines;
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
  }

  fs::path dir_;
};

TEST_F(AccessLogFileTest, LinesFromEveryThreadReachTheFile) {
  const fs::path path = dir_ / "access.log";
  auto log = AccessLog::Open(path.string());
  ASSERT_TRUE(log) << log.error().Message();
  (*log)->Prepare(3);
  (*log)->Start();
  std::vector<std::thread> producers;
  for (std::size_t p = 0; p < 3; ++p) {
    // Each thread records under its own index, 0 to 2, which matches the three producers announced
    // to Prepare. `p` is captured by value because the loop goes on changing it while the threads
    // run.
    producers.emplace_back([&, p] {
      for (int i = 0; i < 1000; ++i) {
        RequestRecord record = Sample();
        const std::string query = std::to_string(p) + "-" + std::to_string(i);
        record.query = query;
        (*log)->Record(p, record);
      }
    });
  }
  // Joining comes before Stop so that no Record call is still running when the rings are emptied
  // for the last time; only then is the sum below exact.
  for (auto& t : producers) t.join();
  (*log)->Stop();
  const std::vector<std::string> lines = Lines(path);
  // How many lines find a full ring depends on timing, so only the sum is certain: 3 threads times
  // 1000 records, each either written or counted as dropped.
  EXPECT_EQ(lines.size() + (*log)->Dropped(), 3000u);
  for (const std::string& line : lines) {
    boost::system::error_code ec;
    json::parse(line, ec);
    ASSERT_FALSE(ec) << line;
  }
}

TEST_F(AccessLogFileTest, AFullRingDropsAndCountsInsteadOfWaiting) {
  const fs::path path = dir_ / "access.log";
  // Room for two lines, and a writer that does not run before Stop.
  std::string one;
  // Formatted once just to learn its length; every record of this test is the same sample, so all
  // lines are equally long.
  AppendAccessLogLine(Sample(), one);
  // Two lines leave 10 bytes over, too few for a third. Of the five records two are kept and 5 - 2
  // = 3 are dropped. Start is not called, so nothing empties the ring in between and Stop writes
  // both lines.
  auto log = AccessLog::Open(path.string(), {.ringBytes = 2 * one.size() + 10, .period = 1h});
  ASSERT_TRUE(log);
  (*log)->Prepare(1);
  for (int i = 0; i < 5; ++i) (*log)->Record(0, Sample());
  EXPECT_EQ((*log)->Dropped(), 3u);
  (*log)->Stop();
  EXPECT_EQ(Lines(path).size(), 2u);
}

TEST_F(AccessLogFileTest, ReopenFollowsARotation) {
  const fs::path path = dir_ / "access.log";
  auto log = AccessLog::Open(path.string());
  ASSERT_TRUE(log);
  (*log)->Prepare(1);
  (*log)->Start();
  (*log)->Record(0, Sample());
  // Waits for the writer to have written the first line before moving the file.
  const auto deadline = std::chrono::steady_clock::now() + 10s;
  // Both waits of this test share one deadline, and the time limit keeps a broken writer from
  // hanging the test. After a timeout the line count below fails instead.
  while (Lines(path).empty() && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::yield();
  }
  ASSERT_EQ(Lines(path).size(), 1u);
  fs::rename(path, dir_ / "access.log.1");
  (*log)->Reopen();
  // Renaming does not detach an open file, so writes go on into access.log.1 until the log is
  // reopened. The path existing again is the sign that this has happened, and only then is the
  // second line recorded.
  while (!fs::exists(path) && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::yield();
  }
  (*log)->Record(0, Sample());
  (*log)->Stop();
  EXPECT_EQ(Lines(dir_ / "access.log.1").size(), 1u);
  EXPECT_EQ(Lines(path).size(), 1u);
}

TEST_F(AccessLogFileTest, AFileThatCannotBeOpenedFailsAtOnce) {
  // The directory "missing" is not created by SetUp, and opening a file for appending creates the
  // file at most, not its parent directory.
  const std::string path = (dir_ / "missing" / "access.log").string();
  auto log = AccessLog::Open(path);
  ASSERT_FALSE(log);
  EXPECT_EQ(log.error().Message(), "open " + path + ": no such file or directory");
}

}  // namespace
}  // namespace http
