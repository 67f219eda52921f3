/*
 * Starts a database, a mail peer and the app for each test, and sends requests to that app over
 * HTTP. Get and Post record a failure when no answer comes and return an empty response, so the
 * test can go on to its own checks. Links and WaitForWrite bypass the app and ask the database
 * through db_.
 */
#include "tests/support/admin_site.hpp"

#include <chrono>
#include <string_view>
#include <thread>

namespace testsupport {

void AdminSiteTest::SetUp() {
  if (!DatabaseAvailable()) GTEST_SKIP() << "no test database";
  db_ = std::make_unique<TestDatabase>(databaseName_);
  db_->Exec(seed_);
  // The peer has to exist before the app starts, because the app's mail settings are made from it.
  peer_ = std::make_unique<SmtpPeer>(SiteMailPeerOptions());
  Settings settings = DatabaseSettings(*db_);
  settings.merge(MailSettings(*peer_));
  settings.merge(AdminLogin());
  app_ = std::make_unique<RunningApp>(std::move(settings));
}

HttpResponse AdminSiteTest::Get(const std::string& path, Headers headers) {
  auto response = Fetch(app_->Port(), "GET", path, headers);
  EXPECT_TRUE(response) << "no answer for GET " << path;
  return response.value_or(HttpResponse{});
}

HttpResponse AdminSiteTest::Post(const std::string& path, const std::string& body,
                                 const std::string& contentType, Headers extra) {
  Headers headers{{"Authorization", kAdminAuth}};
  if (!contentType.empty()) headers.emplace_back("Content-Type", contentType);
  for (auto& header : extra) headers.push_back(std::move(header));
  auto response = Fetch(app_->Port(), "POST", path, headers, std::string_view(body));
  EXPECT_TRUE(response) << "no answer for POST " << path;
  return response.value_or(HttpResponse{});
}

std::optional<HttpResponse> AdminSiteTest::Head(const std::string& path) {
  HttpClient client(app_->Port());
  // The last argument says that this answers a HEAD, so the client does not wait for a body.
  return client.RoundTrip(BuildRequest("HEAD", path, {{"Authorization", kAdminAuth}}), true);
}

std::vector<std::string> AdminSiteTest::Links() {
  std::vector<std::string> rows;
  for (const auto& row : db_->Query("SELECT article_id, tag_id FROM article_tag ORDER BY 1, 2")) {
    rows.push_back(*row[0] + "-" + *row[1]);
  }
  return rows;
}

bool AdminSiteTest::WaitForWrite(const std::string& table) {
  // The space before each % ends the table name, so "tag" does not match a write to "tag_x". The
  // polling query itself starts with SELECT and so is not counted.
  const std::string query =
      "SELECT COUNT(*) FROM information_schema.processlist WHERE info LIKE 'INSERT INTO " + table +
      " %' OR info LIKE 'UPDATE " + table + " %'";
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (std::chrono::steady_clock::now() < deadline) {
    auto rows = db_->Query(query);
    if (!rows.empty() && rows[0][0] == "1") return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return false;
}

void ExpectMessageAfter(const std::string& body, const std::string& field, const std::string& next,
                        const std::string& message) {
  // Compares positions of first occurrences in the page: the field's input, then the message, then
  // the next field's input.
  const auto input = body.find("name=\"" + field + "\"");
  const auto text = body.find(message);
  ASSERT_NE(input, std::string::npos) << field;
  ASSERT_NE(text, std::string::npos) << message << "\n" << body;
  EXPECT_LT(input, text) << message;
  if (!next.empty()) {
    EXPECT_LT(text, body.find("name=\"" + next + "\"")) << message;
  }
}

}  // namespace testsupport
