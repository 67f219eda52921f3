// scripts/backup and scripts/restore around a seeded blog: every page of the restored blog is the
// same byte for byte, the pictures come back, and a restore never writes over a database in use.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "tests/support/app_process.hpp"
#include "tests/support/database.hpp"
#include "tests/support/http_client.hpp"
#include "tests/support/site_settings.hpp"

namespace {

namespace fs = std::filesystem;

// Seeds a small blog, saves each listed page as text, runs the backup script, empties the database
// and the picture directory, then restores and compares. Server and scripts get the same settings,
// one as a map and the other as a config file, so both work on the same database and MEDIA_DIR.
// The order matters: the refusal over a full database is tried before the tables are dropped, and
// the copy is altered last because nothing can be restored from it afterwards. The rows mix
// Cyrillic, quotes, an entity, NULL columns and an inactive article.
constexpr char kSeed[] = R"sql(
INSERT INTO tag (id, tag, url) VALUES (1, 'Go', 'go'), (2, 'SQL', 'sql');
INSERT INTO article (id, url, publish_time, title, text, preview_text, is_active, image, meta_keywords,
                     meta_desc, markdown) VALUES
  (1, 'first', '2021-03-05 09:04:05', 'Первая статья', REPEAT('<p>Каналы и горутины.</p>', 60),
   'Анонс первой', 1, '/img/go.svg', 'go, каналы', 'Про каналы', '## Каналы'),
  (2, 'second', '2022-04-10 10:00:00', 'Вторая «статья»', '<p>Индексы &amp; планы</p>', NULL, 1,
   NULL, NULL, NULL, NULL),
  (3, 'draft', '2023-01-01 00:00:00', 'Черновик', '<p>Никто не видит</p>', NULL, 0, NULL, NULL,
   NULL, NULL);
INSERT INTO article_tag (article_id, tag_id) VALUES (1, 1), (2, 2), (2, 1);
INSERT INTO media (id, hash, name, type, width, height, bytes, created_at) VALUES
  (1, 'abababababababababababababababababababababababababababababababab', 'горутины.png', 'image/png', 1600, 900, 48213, '2024-02-01 12:00:00');
)sql";

// Binary mode keeps the bytes as they are. A file that cannot be opened gives an empty string, so
// a missing picture shows up as a failed comparison.
std::string ReadFile(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Runs a script of the repository with `args`; its exit status, with its output in `output`.
int Script(const std::string& name, const std::string& args, std::string& output) {
  const fs::path log = fs::temp_directory_path() / ("blog-backup-" + name + ".log");
  // The shell splits args into words, and 2>&1 sends error messages to the same log, where the
  // test looks for the reason of a refusal.
  const int status = std::system(
      (testsupport::SourcePath("scripts/" + name) + " " + args + " >" + log.string() + " 2>&1")
          .c_str());
  output = ReadFile(log);
  fs::remove(log);
  // std::system returns a wait status, not the exit code. A script ended by a signal gives -1,
  // which also differs from 0, so the refusal checks look at the output too.
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// Every page a reader, a feed reader or the author can ask for, as the server answers it now.
std::map<std::string, std::string> EveryPage(const testsupport::Settings& settings) {
  testsupport::RunningApp app(settings);
  // The list below includes a search page, whose answer depends on the index being ready.
  EXPECT_TRUE(app.WaitSearchIndex());
  std::map<std::string, std::string> pages;
  for (const char* path : {"/", "/tag/go", "/tag/sql", "/article/first", "/article/second",
                           "/article/draft", "/feed.xml", "/sitemap.xml", "/robots.txt",
                           "/search?q=%D0%BA%D0%B0%D0%BD%D0%B0%D0%BB", "/admin", "/admin/tag",
                           "/admin/article/edit/1", "/admin/article/preview/3", "/admin/media"}) {
    auto page =
        testsupport::Fetch(app.Port(), "GET", path, {{"Authorization", testsupport::kAdminAuth}});
    EXPECT_TRUE(page) << path;
    // The status goes in front of the body, as in "200\n<html>", so a changed status fails the
    // comparison as well.
    pages[path] = page ? std::to_string(page->status) + "\n" + page->body : "";
  }
  return pages;
}

TEST(BackupTest, ARestoredBlogServesEveryPageByteForByte) {
  if (!testsupport::DatabaseAvailable()) GTEST_SKIP() << "no test database";
  testsupport::TestDatabase db("backup");
  db.Exec(kSeed);
  const std::string dir = testsupport::MakeTempDir("blog-backup");
  const fs::path media = fs::path(dir) / "media";
  fs::create_directories(media / "2024");
  // The length is given because the literal holds two zero bytes: 4 + 2 + 4 = 10. Without it the
  // string would end after RIFF.
  std::ofstream(media / "2024" / "go.webp", std::ios::binary) << std::string("RIFF\0\0WEBP", 10);
  testsupport::Settings settings = testsupport::DatabaseSettings(db);
  settings.merge(testsupport::AdminLogin());
  settings["MEDIA_DIR"] = media.string();
  const std::string config = testsupport::WriteConfig(dir, settings);

  const auto before = EveryPage(settings);
  // Two equal error pages would also compare as the same, so the first reading must show real
  // content.
  EXPECT_NE(before.at("/article/first").find("Первая статья"), std::string::npos);
  EXPECT_NE(before.at("/admin/media").find("горутины.png"), std::string::npos);
  for (const char* path : {"/admin", "/admin/article/preview/3", "/admin/media",
                           "/search?q=%D0%BA%D0%B0%D0%BD%D0%B0%D0%BB"}) {
    EXPECT_EQ(before.at(path).substr(0, 4), "200\n") << path;
  }

  std::string output;
  ASSERT_EQ(Script("backup", dir + "/copy -config " + config, output), 0) << output;
  for (const char* file : {"database.sql", "media.tar", "SHA256SUMS"}) {
    EXPECT_TRUE(fs::exists(fs::path(dir) / "copy" / file)) << file;
  }
  // Into a database that still holds the blog: refused, nothing touched.
  EXPECT_NE(Script("restore", dir + "/copy -config " + config, output), 0);
  EXPECT_NE(output.find("restore needs an empty one"), std::string::npos) << output;

  // Both the tables and the pictures go, so whatever the second reading finds can only come from
  // the copy.
  for (const auto& row : db.Query("SHOW TABLES")) db.Exec("DROP TABLE `" + *row[0] + "`");
  fs::remove_all(media);
  ASSERT_EQ(Script("restore", dir + "/copy -config " + config, output), 0) << output;

  EXPECT_EQ(ReadFile(media / "2024" / "go.webp"), std::string("RIFF\0\0WEBP", 10));
  const auto after = EveryPage(settings);
  for (const auto& [path, page] : before) {
    SCOPED_TRACE(path);
    EXPECT_EQ(after.at(path), page);
  }

  // A copy changed since it was made is refused.
  std::ofstream(fs::path(dir) / "copy" / "database.sql", std::ios::app) << "DROP TABLE tag;\n";
  // The restore filled the database again. Unless it is emptied, the refusal would be about the
  // tables and not about the changed copy.
  for (const auto& row : db.Query("SHOW TABLES")) db.Exec("DROP TABLE `" + *row[0] + "`");
  EXPECT_NE(Script("restore", dir + "/copy -config " + config, output), 0);
  EXPECT_NE(output.find("SHA256SUMS"), std::string::npos) << output;
  fs::remove_all(dir);
}

}  // namespace
