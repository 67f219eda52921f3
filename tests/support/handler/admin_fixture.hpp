// What the unit tests of the admin handlers share: the recording repositories,
// plain page templates in a temporary directory, and one run of a handler over
// a FakeExchange.
#pragma once

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "lib/http/context.hpp"
#include "lib/http/testing.hpp"
#include "lib/view/engine.hpp"
#include "tests/support/handler/repository_fakes.hpp"

namespace handler::admin::testing {

// The repository fakes shared with the reader page tests.
using handler::testing::Answer;
using handler::testing::CallLog;
using handler::testing::FakeArticles;
using handler::testing::FakeLinks;
using handler::testing::FakeTags;
using handler::testing::Unexpected;

inline constexpr char kURLEncoded[] = "application/x-www-form-urlencoded";

// Templates written as given to a fresh directory named after `name` and the
// process id, loaded by Load; the directory goes with the object.
class TemplateDir {
 public:
  // Pairs of file name below the directory ("admin/tag.html") and its text.
  using Files = std::vector<std::pair<std::string, std::string>>;

  TemplateDir(const std::string& name, const Files& files)
      : dir_(std::filesystem::temp_directory_path() / (name + "-" + std::to_string(::getpid()))) {
    std::filesystem::remove_all(dir_);
    for (const auto& [file, text] : files) {
      std::filesystem::create_directories((dir_ / file).parent_path());
      std::ofstream(dir_ / file, std::ios::binary) << text;
    }
  }
  ~TemplateDir() { std::filesystem::remove_all(dir_); }
  TemplateDir(const TemplateDir&) = delete;
  TemplateDir& operator=(const TemplateDir&) = delete;

  error::Result<void> Load() { return engine_.Load(); }
  const view::Engine& Views() const { return engine_; }

 private:
  std::filesystem::path dir_;
  view::Engine engine_{dir_.string(), ".html"};
};

struct Request {
  http::Method method = http::Method::Get;
  std::string id = {};  // the route's id; none for the lists and the add pages
  std::string body = {};
  std::string target = {};  // path and query; the fixture's page when empty
  std::string contentType = kURLEncoded;
  bool mayBlock = true;
};

struct Outcome {
  error::Result<void> result;
  int status = 0;
  std::string location;
  std::string body = {};
  bool deferred = false;  // the handler called ctx.Defer()
};

// Runs `handler` once for `request` (at `request.target`, which must be set)
// with `views` as its templates.
inline Outcome RunHandler(const http::Handler& handler, const view::Engine& views,
                          const Request& request) {
  http::testing::FakeExchange exchange(request.method, request.target,
                                       {{"Content-Type", request.contentType}}, request.body);
  if (!request.id.empty()) exchange.SetParam("id", request.id);
  exchange.SetViews(views);
  exchange.SetMayBlock(request.mayBlock);
  auto result = handler(exchange.Context());
  return {std::move(result), exchange.Status(), std::string(exchange.Header("Location")),
          std::string(exchange.Body()), exchange.Deferred()};
}

inline void ExpectRedirectTo(const Outcome& outcome, std::string_view location) {
  ASSERT_TRUE(outcome.result.has_value()) << outcome.result.error().Message();
  EXPECT_EQ(outcome.status, 302);
  EXPECT_EQ(outcome.location, location);
}

}  // namespace handler::admin::testing
