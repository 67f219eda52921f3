// The real binary under a small descriptor limit: a crowd of idle connections
// from one address does not keep a reader from another address out.
#include <gtest/gtest.h>

#include <fstream>
#include <map>
#include <regex>
#include <string>
#include <vector>

#include "lib/posix/descriptor_limit.hpp"
#include "tests/support/app_process.hpp"
#include "tests/support/database_fixture.hpp"
#include "tests/support/http_client.hpp"

namespace {

using testsupport::BuildRequest;
using testsupport::HttpClient;

constexpr char kConnectionsDatabase[] = "connections";
constexpr int kCrowd = 1100;

class ConnectionsTest : public testsupport::DatabaseSuite<kConnectionsDatabase> {
 protected:
  void SetUp() override {
    DatabaseSuite::SetUp();
    if (IsSkipped()) return;
    // This process holds the crowd's sockets itself.
    auto raised = posix::RaiseDescriptorLimit();
    ASSERT_TRUE(raised) << raised.error().Message();
    if (*raised < kCrowd + 64) GTEST_SKIP() << "the test may open only " << *raised << " files";
  }
};

// "Max open files" of /proc/<pid>/limits: the soft and the hard limit.
std::string DescriptorLimits(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/limits");
  std::string line;
  std::smatch m;
  while (std::getline(in, line)) {
    if (std::regex_search(line, m, std::regex(R"(^Max open files\s+(\d+)\s+(\d+))"))) {
      return m[1].str() + " " + m[2].str();
    }
  }
  return "";
}

// With the cap per address (the default) the crowd is mostly refused; without
// it, the server closes the longest-idle connections to make room. Either way
// the reader from 127.0.0.2 gets the cached page.
TEST_F(ConnectionsTest, IdleCrowdFromOneAddressLeavesRoomForOtherReaders) {
  for (const char* perAddress : {"", "0"}) {
    SCOPED_TRACE(std::string("HTTP_MAX_CONN_PER_IP=") + perAddress);
    auto settings = AppSettings();
    settings["HTTP_MAX_CONN_PER_IP"] = perAddress;
    // Started with a soft limit below the hard one, which the server raises.
    testsupport::RunningApp app(settings, "", {.softDescriptors = 512, .hardDescriptors = 1024});
    EXPECT_EQ(DescriptorLimits(app.Process().Pid()), "1024 1024");

    HttpClient first(app.Port());
    auto page = first.RoundTrip(BuildRequest("GET", "/"));
    ASSERT_TRUE(page);
    ASSERT_EQ(page->status, 200);

    std::vector<HttpClient> crowd;
    crowd.reserve(kCrowd);
    for (int i = 0; i < kCrowd; ++i) {
      crowd.emplace_back(app.Port());
      ASSERT_TRUE(crowd.back().Connected()) << i;
    }
    // Accepted after the whole crowd, in the order the connections came.
    HttpClient reader(app.Port(), "127.0.0.1", "127.0.0.2");
    ASSERT_TRUE(reader.Connected());
    auto cached = reader.RoundTrip(BuildRequest("GET", "/"), false, std::chrono::seconds(5));
    ASSERT_TRUE(cached);
    EXPECT_EQ(cached->status, 200);
    EXPECT_EQ(cached->body, page->body);
    EXPECT_TRUE(app.Process().Running());
    EXPECT_EQ(app.Process().Stderr(), "");
  }
}

}  // namespace
