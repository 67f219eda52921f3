// The Prometheus page's text, checked by Prometheus's own promtool.
#include "internal/metrics/prometheus.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <string>

namespace metrics {
namespace {

// Runs `promtool check metrics` on `text`; its output and whether it passed.
std::pair<bool, std::string> Promtool(const std::string& text) {
  // The process id keeps test processes that run at the same time from overwriting each other's
  // file.
  const std::string path = testing::TempDir() + "metrics_" + std::to_string(::getpid()) + ".txt";
  if (FILE* file = std::fopen(path.c_str(), "w")) {
    std::fwrite(text.data(), 1, text.size(), file);
    std::fclose(file);
  }
  // promtool reads the file as its standard input; its standard error is joined to the pipe so
  // that complaints written there reach the failure message too.
  FILE* pipe = ::popen(("promtool check metrics < " + path + " 2>&1").c_str(), "r");
  std::string output;
  char buffer[512];
  while (pipe != nullptr && std::fgets(buffer, sizeof buffer, pipe) != nullptr) output += buffer;
  // Waits for the command to end. A pipe that did not open counts as -1, and a shell that cannot
  // find promtool exits with a status other than 0, so both are reported as not passed.
  const int status = pipe != nullptr ? ::pclose(pipe) : -1;
  std::remove(path.c_str());
  return {status == 0, output};
}

// Figures that agree with each other: the class counts add up to 101 + 40 + 3 = 144, the same as
// the buckets' 100 + 43 + 1 and the request total. The "unreadable" row and the 1xx column stay
// zero on purpose for the checks on omitted samples.
Figures Busy() {
  Figures f;
  f.requests.labels = {"/article/:article", "static files", "unmatched", "unreadable"};
  f.requests.byClass = {{0, 90, 4, 6, 1}, {0, 40, 0, 0, 0}, {0, 0, 0, 3, 0}, {0, 0, 0, 0, 0}};
  // Buckets hold the count of their own interval, not running totals. The text must show them
  // added up: 100 at the first bound, 143 at the sixth, 144 at +Inf.
  f.requests.buckets[0] = 100;
  f.requests.buckets[5] = 43;
  f.requests.buckets.back() = 1;
  f.requests.requests = 144;
  f.requests.seconds = 12.5;
  f.requests.notModified = 4;
  f.cache = {.hits = 80, .misses = 10, .builds = 9, .entries = 7, .bytes = 123456};
  f.pool = interfaces::PoolFigures{.inUse = 2, .idle = 5, .opened = 9};
  f.mailsSent = 3;
  f.mailsHeldBack = 12;
  f.accessLogDropped = 1;
  f.process = {.processCpu = 1.25, .processRam = 50000000, .loadAvg = 0.5};
  return f;
}

TEST(PrometheusTest, TheTextPassesPromtool) {
  // The default Figures cover the other extreme: no labels, no pool and no requests must still
  // give text that promtool accepts.
  for (const Figures& figures : {Busy(), Figures{}}) {
    const std::string text = PrometheusText(figures);
    const auto [passed, output] = Promtool(text);
    EXPECT_TRUE(passed) << output << "\n" << text;
  }
}

// Looks for whole lines, each with its line break, so a value must match to its end: "total 4"
// would otherwise also be found in "total 40".
TEST(PrometheusTest, EachFigureHasItsSample) {
  const std::string text = PrometheusText(Busy());
  for (const char* line : {
           "blog_http_requests_total{route=\"/article/:article\",status_class=\"2xx\"} 90\n",
           "blog_http_requests_total{route=\"/article/:article\",status_class=\"5xx\"} 1\n",
           "blog_http_requests_total{route=\"unmatched\",status_class=\"4xx\"} 3\n",
           "blog_http_request_duration_seconds_bucket{le=\"0.0001\"} 100\n",
           "blog_http_request_duration_seconds_bucket{le=\"0.005\"} 143\n",
           "blog_http_request_duration_seconds_bucket{le=\"+Inf\"} 144\n",
           "blog_http_request_duration_seconds_sum 12.5\n",
           "blog_http_request_duration_seconds_count 144\n",
           "blog_http_not_modified_total 4\n",
           "blog_page_cache_hits_total 80\n",
           "blog_page_cache_misses_total 10\n",
           "blog_page_cache_builds_total 9\n",
           "blog_page_cache_entries 7\n",
           "blog_page_cache_bytes 123456\n",
           "blog_db_pool_connections{state=\"in_use\"} 2\n",
           "blog_db_pool_connections{state=\"idle\"} 5\n",
           "blog_db_pool_opened_total 9\n",
           "blog_mail_sent_total 3\n",
           "blog_mail_held_back_total 12\n",
           "blog_access_log_dropped_total 1\n",
           "blog_process_resident_memory_bytes 50000000\n",
           "blog_host_load1 0.5\n",
       }) {
    EXPECT_NE(text.find(line), std::string::npos) << line;
  }
  // Rows that never counted anything are left out.
  EXPECT_EQ(text.find("status_class=\"1xx\""), std::string::npos);
  EXPECT_EQ(text.find("route=\"unreadable\""), std::string::npos);
  // Without a database there is no pool to show.
  EXPECT_EQ(PrometheusText(Figures{}).find("blog_db_pool"), std::string::npos);
}

}  // namespace
}  // namespace metrics
