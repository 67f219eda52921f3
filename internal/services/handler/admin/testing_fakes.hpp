// What the unit tests of the admin handlers share: a recording tag repository,
// a service registry with settable services, plain page templates in a
// temporary directory, and one run of a handler over a FakeExchange.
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

#include "internal/interfaces/service_provider.hpp"
#include "lib/http/context.hpp"
#include "lib/http/testing.hpp"
#include "lib/view/engine.hpp"

namespace handler::admin::testing {

// Every repository and cache call, in order, as "Operation(arguments)".
using CallLog = std::vector<std::string>;

template <class T>
using Answer = error::Result<T>;

inline constexpr char kURLEncoded[] = "application/x-www-form-urlencoded";

// The answer of an operation the test does not expect to be called.
inline std::unexpected<error::Error> Unexpected() { return error::Fail("unexpected call"); }

// A tag repository that logs each call as `prefix` + "Operation(arguments)"
// and answers from the public field of that operation. Every answer starts as
// a failure, so a test sets the answers of the calls it expects.
class FakeTags final : public interfaces::ITagRepository {
 public:
  explicit FakeTags(CallLog& log, std::string prefix = {})
      : log_(log), prefix_(std::move(prefix)) {}

  Answer<std::vector<models::Tag>> all = Unexpected();
  Answer<std::vector<models::Tag>> allUsed = Unexpected();
  Answer<std::vector<models::Tag>> linked = Unexpected();  // GetByArticleID
  Answer<models::Tag> byID = Unexpected();
  Answer<models::Tag> byURL = Unexpected();
  Answer<bool> used = Unexpected();
  Answer<void> added = Unexpected();
  Answer<void> updated = Unexpected();
  Answer<void> deleted = Unexpected();

  Answer<void> Add(const context::Context&, models::Tag tag) const override {
    Log("Add(" + Text(tag) + ")");
    return added;
  }
  Answer<void> Delete(const context::Context&, std::int64_t id) const override {
    Log("Delete(" + std::to_string(id) + ")");
    return deleted;
  }
  Answer<std::vector<models::Tag>> GetAll(const context::Context&) const override {
    Log("GetAll");
    return all;
  }
  Answer<std::vector<models::Tag>> GetAllUsed(const context::Context&) const override {
    Log("GetAllUsed");
    return allUsed;
  }
  Answer<std::vector<models::Tag>> GetByArticleID(const context::Context&,
                                                  std::int64_t id) const override {
    Log("GetByArticleID(" + std::to_string(id) + ")");
    return linked;
  }
  Answer<models::Tag> GetByID(const context::Context&, std::int64_t id) const override {
    Log("GetByID(" + std::to_string(id) + ")");
    return byID;
  }
  Answer<models::Tag> GetByURL(const context::Context&, const std::string& url) const override {
    Log("GetByURL(" + url + ")");
    return byURL;
  }
  Answer<bool> IsUsed(const context::Context&, std::int64_t id) const override {
    Log("IsUsed(" + std::to_string(id) + ")");
    return used;
  }
  Answer<void> Update(const context::Context&, models::Tag tag) const override {
    Log("Update(" + Text(tag) + ")");
    return updated;
  }

 private:
  static std::string Text(const models::Tag& tag) {
    return std::to_string(tag.ID) + "," + tag.Tag + "," + tag.URL;
  }
  void Log(const std::string& call) const { log_.push_back(prefix_ + call); }

  CallLog& log_;
  std::string prefix_;
};

// A registry handing out whatever the test put in; a service left null makes
// a stray use fail the test loudly.
class FakeServices final : public interfaces::IServiceProvider {
 public:
  std::shared_ptr<interfaces::IArticleRepository> articles;
  std::shared_ptr<interfaces::ITagRepository> tags;
  std::shared_ptr<interfaces::IArticleTagRepository> links;
  std::shared_ptr<interfaces::ICache> cache;
  std::shared_ptr<interfaces::IEnv> env;
  std::shared_ptr<interfaces::IMailer> mailer;

  const std::shared_ptr<interfaces::IArticleRepository>& GetArticleRepository() const override {
    return articles;
  }
  const std::shared_ptr<interfaces::IArticleTagRepository>& GetArticleTagRepository()
      const override {
    return links;
  }
  const std::shared_ptr<interfaces::ICache>& GetCacheService() const override { return cache; }
  const std::shared_ptr<interfaces::IEnv>& GetEnvService() const override { return env; }
  const std::shared_ptr<interfaces::IMailer>& GetMailerService() const override { return mailer; }
  const std::shared_ptr<interfaces::ITagRepository>& GetTagRepository() const override {
    return tags;
  }
};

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
          std::string(exchange.Body())};
}

inline void ExpectRedirectTo(const Outcome& outcome, std::string_view location) {
  ASSERT_TRUE(outcome.result.has_value()) << outcome.result.error().Message();
  EXPECT_EQ(outcome.status, 302);
  EXPECT_EQ(outcome.location, location);
}

}  // namespace handler::admin::testing
