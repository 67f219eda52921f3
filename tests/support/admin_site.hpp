// A test fixture for the admin pages of the real binary: a fresh database with
// the test's rows, a mail peer, the app over both with the admin area on,
// requests with the admin login, and reads of what the pages wrote.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "tests/support/app_process.hpp"
#include "tests/support/database.hpp"
#include "tests/support/http_client.hpp"
#include "tests/support/site_settings.hpp"
#include "tests/support/smtp_peer.hpp"

namespace testsupport {

inline constexpr char kURLEncoded[] = "application/x-www-form-urlencoded";

// Request headers, names and values in the order sent.
using Headers = std::vector<std::pair<std::string, std::string>>;

// Each test gets its own database, mail peer and app; the test is skipped
// when there is no test database.
class AdminSiteTest : public ::testing::Test {
 protected:
  // `databaseName` prefixes the database's name; `seed` is run in it before the app starts.
  AdminSiteTest(std::string databaseName, std::string seed)
      : databaseName_(std::move(databaseName)), seed_(std::move(seed)) {}

  void SetUp() override;

  // GET with the admin login, or with exactly `headers` when they are given ({} for none).
  HttpResponse Get(const std::string& path, Headers headers = {{"Authorization", kAdminAuth}});
  // POST of `body` with the admin login, Content-Type `contentType` (none when
  // empty) and then the `extra` headers.
  HttpResponse Post(const std::string& path, const std::string& body,
                    const std::string& contentType = kURLEncoded, Headers extra = {});
  // HEAD with the admin login, read as the answer to a HEAD (no body whatever
  // Content-Length says); empty when no answer came.
  std::optional<HttpResponse> Head(const std::string& path);

  // Every link as "article-tag", ordered.
  std::vector<std::string> Links();

  // Polls until the app runs an insert into or an update of `table`, which can
  // only stay running while the test's open transaction holds it up; false
  // when none shows within 20 seconds.
  bool WaitForWrite(const std::string& table);

  std::unique_ptr<TestDatabase> db_;
  std::unique_ptr<SmtpPeer> peer_;
  std::unique_ptr<RunningApp> app_;

 private:
  std::string databaseName_;
  std::string seed_;
};

// Expects `message` in `body` after the input named `field` and, unless `next`
// is empty, before the input named `next`: in the block of its own field.
void ExpectMessageAfter(const std::string& body, const std::string& field, const std::string& next,
                        const std::string& message);

}  // namespace testsupport
