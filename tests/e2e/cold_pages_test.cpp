// Cold reader pages of the real binary over a real database: the sidebar lists
// shared by the pages of one cache generation, emptied with the pages by an
// administration change, and many readers missing the same pages at once.
#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "tests/support/app_process.hpp"
#include "tests/support/database.hpp"
#include "tests/support/http_client.hpp"

namespace {

using testsupport::Fetch;
using testsupport::HttpResponse;

// "admin:pw" in Base64.
constexpr char kAuth[] = "Basic YWRtaW46cHc=";

constexpr char kSeed[] = R"sql(
INSERT INTO tag (id, tag, url) VALUES (1, 'Go', 'go'), (2, 'PHP', 'php'), (3, 'SQL', 'sql');
INSERT INTO article (id, url, publish_time, title, text, preview_text, is_active) VALUES
  (1, 'first', '2021-03-05 09:04:05', 'Первая статья', '<p>Один</p>', 'Анонс первой', 1),
  (2, 'second', '2021-04-10 10:00:00', 'Вторая статья', '<p>Два</p>', 'Анонс второй', 1),
  (3, 'third', '2022-01-01 00:00:00', 'Третья статья', '<p>Три</p>', 'Анонс третьей', 1),
  (4, 'fourth', '2022-06-15 12:30:00', 'Четвёртая статья', '<p>Четыре</p>', 'Анонс четвёртой', 1);
INSERT INTO article_tag (article_id, tag_id) VALUES (1, 1), (2, 1), (2, 2), (4, 1);
)sql";

bool Contains(const std::string& text, const std::string& part) {
  return text.find(part) != std::string::npos;
}

// The part of an article page after its own text: the sidebar.
std::string Sidebar(const std::string& page) {
  const auto at = page.find("<aside");
  return at == std::string::npos ? std::string() : page.substr(at);
}

class ColdPagesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!testsupport::DatabaseAvailable()) GTEST_SKIP() << "no test database";
    db_ = std::make_unique<testsupport::TestDatabase>("cold_pages");
    db_->Exec(kSeed);
    testsupport::Settings settings = testsupport::DatabaseSettings(*db_);
    settings.insert({{"ADMIN_USER", "admin"}, {"ADMIN_PASSWORD", "pw"}});
    app_ = std::make_unique<testsupport::RunningApp>(std::move(settings));
  }

  HttpResponse Get(const std::string& path) {
    auto response = Fetch(app_->Port(), "GET", path);
    EXPECT_TRUE(response) << "no answer for " << path;
    return response.value_or(HttpResponse{});
  }

  // An administration change: the tag's display name, its address kept.
  void RenameTag(int id, const std::string& name, const std::string& url) {
    auto response =
        Fetch(app_->Port(), "POST", "/admin/tag/edit/" + std::to_string(id),
              {{"Authorization", kAuth}, {"Content-Type", "application/x-www-form-urlencoded"}},
              std::string_view("tag=" + name + "&url=" + url));
    ASSERT_TRUE(response);
    ASSERT_EQ(response->status, 302) << response->body;
  }

  std::unique_ptr<testsupport::TestDatabase> db_;
  std::unique_ptr<testsupport::RunningApp> app_;
};

// Within one generation every article page shows the lists read by the first
// one, also when the rows change behind the server's back; an administration
// change empties the lists with the pages, so every page type shows it at once.
TEST_F(ColdPagesTest, SidebarListsBelongToTheCurrentGeneration) {
  const std::string firstPage = Get("/article/first").body;
  EXPECT_TRUE(Contains(Sidebar(firstPage), "Четвёртая статья"));
  EXPECT_TRUE(Contains(Sidebar(firstPage), "/tag/php"));
  EXPECT_FALSE(Contains(Sidebar(firstPage), "/tag/sql"));
  ASSERT_EQ(Get("/").status, 200);
  ASSERT_EQ(Get("/tag/go").status, 200);

  // Behind the server's back: a newer article, and a link that puts SQL in use.
  db_->Exec(
      "INSERT INTO article (id, url, publish_time, title, text, is_active) VALUES "
      "(5, 'fifth', '2023-02-01 08:00:00', 'Пятая статья', '<p>Пять</p>', 1);"
      "INSERT INTO article_tag (article_id, tag_id) VALUES (5, 3)");
  // A page not built before is cold, but belongs to the same generation: its
  // sidebar matches the cached pages', not the changed rows.
  const std::string coldPage = Get("/article/third").body;
  EXPECT_TRUE(Contains(coldPage, "<p>Три</p>"));
  EXPECT_EQ(Sidebar(coldPage), Sidebar(firstPage));
  EXPECT_FALSE(Contains(Get("/").body, "Пятая статья"));

  RenameTag(1, "Golang", "go");
  for (const std::string path : {"/article/first", "/article/third", "/article/second"}) {
    SCOPED_TRACE(path);
    const std::string sidebar = Sidebar(Get(path).body);
    EXPECT_TRUE(Contains(sidebar, "Пятая статья"));
    EXPECT_TRUE(Contains(sidebar, ">Golang<"));
    EXPECT_TRUE(Contains(sidebar, "/tag/sql"));
  }
  EXPECT_TRUE(Contains(Get("/").body, "Пятая статья"));
  const std::string tagPage = Get("/tag/go").body;
  EXPECT_TRUE(Contains(tagPage, "Golang"));
  EXPECT_TRUE(Contains(Get("/article/fifth").body, "<p>Пять</p>"));
}

// Readers that miss the same pages together each get the whole page, and the
// same bytes for the same page.
TEST_F(ColdPagesTest, ConcurrentReadersOfColdPagesGetTheSamePages) {
  const std::vector<std::string> paths = {
      "/article/first", "/article/second", "/article/third", "/article/fourth", "/", "/tag/go"};
  constexpr int kReaders = 48;
  std::vector<HttpResponse> answers(kReaders);
  std::vector<std::thread> readers;
  for (int r = 0; r < kReaders; ++r)
    readers.emplace_back([&, r] { answers[r] = Get(paths[r % paths.size()]); });
  for (auto& reader : readers) reader.join();
  for (int r = 0; r < kReaders; ++r) {
    SCOPED_TRACE(paths[r % paths.size()]);
    EXPECT_EQ(answers[r].status, 200);
    EXPECT_EQ(answers[r].body, answers[r % paths.size()].body);
  }
}

}  // namespace
