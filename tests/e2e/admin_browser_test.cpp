// The author's article pages as a person uses them: headless Chromium logs in,
// writes an article through the form, finds it on the site, edits it with the
// button that stays on the editor, and deletes it through the confirmation; a
// tag that is added, used on an article, renamed and deleted; and an article
// written in Markdown, previewed while typed, saved as a draft, seen in the
// draft preview, published and read on the site. With BLOG_SCREENSHOT_DIR set,
// the editor, the draft preview and the list are saved there at 1280 and 390 px.
// Skipped when chromedriver or Chromium is missing (WITH_BROWSER=1 scripts/deps).
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>

#include "tests/support/admin_browser.hpp"

namespace {

constexpr char kSeed[] = R"sql(
INSERT INTO tag (id, tag, url) VALUES (1, 'Go', 'go'), (2, 'PHP', 'php'), (3, 'Алгоритмы', 'algo');
)sql";

// A title that is HTML if anything writes it unescaped.
constexpr char kTitle[] =
    "Статья из браузера: vector<int> & Co <script>window.injected = 1</script>";

bool Contains(const std::string& text, const std::string& part) {
  return text.find(part) != std::string::npos;
}

class AdminBrowserTest : public testsupport::AdminBrowserSite {
 protected:
  AdminBrowserTest() : AdminBrowserSite("admin_browser", kSeed) {}

  // The text of the first element matching `css` inside the preview frame shown now,
  // polled until it holds `part`; empty when it never does within ten seconds.
  std::string PreviewText(const std::string& css, const std::string& part) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    std::string text;
    while (std::chrono::steady_clock::now() < deadline) {
      auto frame = browser_->Find("[data-preview-pane] iframe:not(.editor__frame--loading)");
      if (frame && browser_->SwitchToFrame(*frame)) {
        auto element = browser_->Find(css, std::chrono::milliseconds(200));
        text = element ? browser_->Text(*element) : "";
        browser_->SwitchToParentFrame();
        if (text.find(part) != std::string::npos) return text;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    ADD_FAILURE() << "the preview's " << css << " never held " << part << "; last: " << text;
    return {};
  }

  void ClickOn(const std::string& css) {
    auto element = browser_->Find(css);
    ASSERT_TRUE(element) << browser_->LastError();
    ASSERT_TRUE(browser_->Click(*element)) << browser_->LastError();
  }

  std::string Stored(const std::string& column) {
    auto rows = db_->Query("SELECT " + column + " FROM article WHERE url = 'from-browser'");
    return rows.empty() ? "" : rows[0][0].value_or("NULL");
  }
};

TEST_F(AdminBrowserTest, WriteFindEditAndDeleteAnArticle) {
  // Log in with the credentials in the address; the browser keeps them for the area.
  ASSERT_TRUE(browser_->Navigate(LoginSite() + "/admin")) << browser_->LastError();
  ASSERT_TRUE(browser_->Find("a.is-current[href=\"/admin\"]")) << browser_->PageSource();

  ClickOn("a[href=\"/admin/article/add\"]");
  ASSERT_TRUE(browser_->WaitURL("/admin/article/add")) << browser_->LastError();
  Fill("article-title", kTitle);
  Fill("article-url", "from-browser");
  Fill("article-image", "/img/browser.png");
  Fill("article-text", "<p>Написано в форме.</p>");
  Fill("article-preview", "Анонс из браузера");
  auto date = browser_->Find("#article-date");
  ASSERT_TRUE(date);
  EXPECT_EQ(browser_->Property(*date, "value").size(), 12u)
      << "a new article starts on today's date";
  ClickOn("input[name=\"tag\"][value=\"1\"]");
  ClickOn("input[name=\"tag\"][value=\"3\"]");
  ClickOn("input[name=\"is_active\"]");
  ClickOn("button[value=\"save\"]");

  ASSERT_TRUE(browser_->WaitURL("/admin")) << browser_->LastError();
  EXPECT_TRUE(Contains(browser_->PageSource(), "Статья из браузера: vector&lt;int&gt; &amp; Co"));
  EXPECT_EQ(browser_->Execute("return window.injected === undefined;"), "true");
  EXPECT_EQ(Stored("preview_text"), "Анонс из браузера");
  EXPECT_EQ(Stored("meta_keywords"), "NULL");
  const std::string id = Stored("id");
  ASSERT_FALSE(id.empty());
  EXPECT_EQ(
      db_->Query("SELECT tag_id FROM article_tag WHERE article_id = " + id + " ORDER BY 1").size(),
      2u);

  ASSERT_TRUE(browser_->Navigate(site_ + "/"));
  EXPECT_TRUE(Contains(browser_->PageSource(), "Статья из браузера")) << browser_->PageSource();
  ASSERT_TRUE(browser_->Navigate(site_ + "/article/from-browser"));
  auto heading = browser_->Find("h1");
  ASSERT_TRUE(heading);
  // The heading shows the typed title as text, after the line break of the page title.
  EXPECT_EQ(browser_->Text(*heading), std::string("Статья\n") + kTitle);
  EXPECT_EQ(browser_->Execute("return window.injected === undefined;"), "true") << "no script ran";

  // Edit with the second button: saved, and still on the editor.
  ASSERT_TRUE(browser_->Navigate(site_ + "/admin"));
  ClickOn("a[href=\"/admin/article/edit/" + id + "\"]");
  ASSERT_TRUE(browser_->WaitURL("/admin/article/edit/" + id));
  auto go = browser_->Find("input[name=\"tag\"][value=\"1\"]");
  ASSERT_TRUE(go);
  EXPECT_TRUE(browser_->IsSelected(*go));
  Fill("article-title", "Статья из браузера, правка");
  ClickOn("input[name=\"tag\"][value=\"1\"]");
  ClickOn("button[value=\"apply\"]");
  ASSERT_TRUE(browser_->Find("button[value=\"apply\"]"));
  EXPECT_TRUE(browser_->CurrentURL().ends_with("/admin/article/edit/" + id))
      << browser_->CurrentURL();
  auto title = browser_->Find("#article-title");
  ASSERT_TRUE(title);
  EXPECT_EQ(browser_->Property(*title, "value"), "\"Статья из браузера, правка\"");
  EXPECT_EQ(Stored("title"), "Статья из браузера, правка");
  EXPECT_EQ(db_->Query("SELECT tag_id FROM article_tag WHERE article_id = " + id).size(), 1u);

  // Delete through the confirmation.
  ClickOn("a[href=\"/admin/article/delete/" + id + "\"]");
  ASSERT_TRUE(browser_->WaitURL("/admin/article/delete/" + id));
  EXPECT_TRUE(Contains(browser_->PageSource(), "Статья из браузера, правка"));
  ClickOn("button.button--danger");
  ASSERT_TRUE(browser_->WaitURL("/admin")) << browser_->LastError();
  EXPECT_EQ(Stored("id"), "");
  EXPECT_FALSE(Contains(browser_->PageSource(), "Статья из браузера"));
}

TEST_F(AdminBrowserTest, AddUseRenameAndDeleteATag) {
  ASSERT_TRUE(browser_->Navigate("http://admin:pw@127.0.0.1:" + std::to_string(app_->Port()) +
                                 "/admin/tag"))
      << browser_->LastError();
  ASSERT_TRUE(browser_->Find("a.is-current[href=\"/admin/tag\"]")) << browser_->PageSource();

  // Add: a taken address is refused with its message under the field, then a free one passes.
  ClickOn("a[href=\"/admin/tag/add\"]");
  ASSERT_TRUE(browser_->WaitURL("/admin/tag/add")) << browser_->LastError();
  Fill("tag-text", "Базы данных");
  Fill("tag-url", "go");
  ClickOn("form button[type=\"submit\"]");
  auto message = browser_->Find("#tag-url-error");
  ASSERT_TRUE(message) << browser_->PageSource();
  EXPECT_EQ(browser_->Text(*message), "Тег с данным URL уже существует");
  Fill("tag-url", "databases");
  ClickOn("form button[type=\"submit\"]");
  ASSERT_TRUE(browser_->WaitURL("/admin/tag")) << browser_->LastError();
  EXPECT_TRUE(Contains(browser_->PageSource(), "Базы данных"));
  auto rows = db_->Query("SELECT id FROM tag WHERE url = 'databases'");
  ASSERT_EQ(rows.size(), 1u);
  const std::string id = *rows[0][0];

  // Use it on a new published article.
  ASSERT_TRUE(browser_->Navigate(site_ + "/admin/article/add"));
  Fill("article-title", "Индексы в MySQL");
  Fill("article-url", "mysql-indexes");
  Fill("article-image", "/img/indexes.png");
  Fill("article-text", "<p>Про индексы.</p>");
  ClickOn("input[name=\"tag\"][value=\"" + id + "\"]");
  ClickOn("input[name=\"is_active\"]");
  ClickOn("button[value=\"save\"]");
  ASSERT_TRUE(browser_->WaitURL("/admin")) << browser_->LastError();
  ASSERT_TRUE(browser_->Navigate(site_ + "/article/mysql-indexes"));
  auto link = browser_->Find("a[href=\"/tag/databases\"]");
  ASSERT_TRUE(link) << browser_->PageSource();
  EXPECT_EQ(browser_->Text(*link), "Базы данных");

  // Rename: the cached article page shows the new name.
  ASSERT_TRUE(browser_->Navigate(site_ + "/admin/tag"));
  ClickOn("a[href=\"/admin/tag/edit/" + id + "\"]");
  ASSERT_TRUE(browser_->WaitURL("/admin/tag/edit/" + id));
  Fill("tag-text", "СУБД");
  ClickOn("form button[type=\"submit\"]");
  ASSERT_TRUE(browser_->WaitURL("/admin/tag")) << browser_->LastError();
  ASSERT_TRUE(browser_->Navigate(site_ + "/article/mysql-indexes"));
  link = browser_->Find("a[href=\"/tag/databases\"]");
  ASSERT_TRUE(link) << browser_->PageSource();
  EXPECT_EQ(browser_->Text(*link), "СУБД");

  // Delete: the confirmation warns that an article uses it; the link row stays,
  // the tag leaves the list and the article page.
  ASSERT_TRUE(browser_->Navigate(site_ + "/admin/tag"));
  ClickOn("a[href=\"/admin/tag/delete/" + id + "\"]");
  ASSERT_TRUE(browser_->WaitURL("/admin/tag/delete/" + id));
  auto warning = browser_->Find(".notice--warning");
  ASSERT_TRUE(warning) << browser_->PageSource();
  EXPECT_TRUE(Contains(browser_->Text(*warning), "К этому тегу привязаны статьи"));
  ClickOn("button.button--danger");
  ASSERT_TRUE(browser_->WaitURL("/admin/tag")) << browser_->LastError();
  EXPECT_FALSE(Contains(browser_->PageSource(), "СУБД"));
  EXPECT_TRUE(db_->Query("SELECT id FROM tag WHERE id = " + id).empty());
  EXPECT_EQ(db_->Query("SELECT article_id FROM article_tag WHERE tag_id = " + id).size(), 1u);
  ASSERT_TRUE(browser_->Navigate(site_ + "/article/mysql-indexes"));
  EXPECT_FALSE(Contains(browser_->PageSource(), "/tag/databases"));
}

// Under the admin area's Content-Security-Policy every admin page works with
// its own files: nothing is refused, the counters count as the author types,
// and the metrics page fetches and shows its figures.
TEST_F(AdminBrowserTest, EveryAdminPageRunsUnderItsPolicy) {
  ASSERT_TRUE(browser_->Navigate(LoginSite() + "/admin")) << browser_->LastError();
  db_->Exec(
      "INSERT INTO article (id, url, publish_time, title, text, is_active) VALUES "
      "(1, 'first', '2021-03-05 09:04:05', 'Первая', '<p>x</p>', 1)");
  for (const char* page :
       {"/admin", "/admin/article/add", "/admin/article/edit/1", "/admin/article/preview/1",
        "/admin/article/delete/1", "/admin/tag", "/admin/tag/add", "/admin/tag/edit/1",
        "/admin/tag/delete/1", "/admin/media", "/admin/metrics"}) {
    SCOPED_TRACE(page);
    ASSERT_TRUE(browser_->Navigate(site_ + page)) << browser_->LastError();
    if (std::string(page) == "/admin/metrics") {
      // The script replaces the status line once the first figures came back.
      auto status = browser_->Find("#status");
      ASSERT_TRUE(status);
      const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
      while (browser_->Text(*status).rfind("Обновлено в ", 0) != 0 &&
             std::chrono::steady_clock::now() < deadline) {
        std::this_thread::yield();
      }
      EXPECT_EQ(browser_->Text(*status).rfind("Обновлено в ", 0), 0u) << browser_->Text(*status);
      EXPECT_EQ(browser_->Execute("return document.querySelectorAll('.legend span').length;"), "8");
    }
    if (std::string(page) == "/admin/tag/add") {
      Fill("tag-text", "Пять");
      auto counter = browser_->Find("[data-counter-for=\"tag-text\"]");
      ASSERT_TRUE(counter);
      EXPECT_EQ(browser_->Text(*counter), "4 / 255");
    }
    for (const std::string& message : browser_->BrowserLog()) {
      EXPECT_EQ(message.find("Content Security Policy"), std::string::npos) << message;
    }
  }
}

TEST_F(AdminBrowserTest, WriteMarkdownPreviewItSaveADraftAndPublishIt) {
  // Logged in once with the credentials in the address; the pages after it are asked
  // for without them, as after a login prompt (a page whose address holds credentials
  // may not fetch or load anything).
  ASSERT_TRUE(browser_->Navigate(LoginSite() + "/admin")) << browser_->LastError();

  // A refused save puts the focus on the first field with a message.
  ASSERT_TRUE(browser_->Navigate(site_ + "/admin/article/add")) << browser_->LastError();
  ClickOn("button[value=\"save\"]");
  ASSERT_TRUE(browser_->Find("#article-title-error")) << browser_->PageSource();
  EXPECT_EQ(browser_->Execute("return document.activeElement.id;"), "\"article-title\"");

  ASSERT_TRUE(browser_->Navigate(site_ + "/admin/article/add")) << browser_->LastError();
  auto markdown = browser_->Find("input[name=\"format\"][value=\"markdown\"]");
  ASSERT_TRUE(markdown);
  EXPECT_TRUE(browser_->IsSelected(*markdown)) << "a new article starts in Markdown";

  // The address follows the title while none is typed.
  Fill("article-title", "Асинхронный ввод-вывод в Linux");
  EXPECT_TRUE(
      WaitFor("return document.getElementById('article-url').value === "
              "'asinkhronnyy-vvod-vyvod-v-linux';"))
      << browser_->Execute("return document.getElementById('article-url').value;");
  Fill("article-image", "/img/epoll.png");
  Fill("article-text",
       "## Пример\n\n```cpp\n#include <vector>\nstd::vector<epoll_event> events(64); // a & "
       "b\n```\n");

  // The preview beside the text shows the code as written, highlighted.
  EXPECT_EQ(PreviewText("pre code", "std::vector<epoll_event> events(64); // a & b"),
            "#include <vector>\nstd::vector<epoll_event> events(64); // a & b");
  EXPECT_EQ(PreviewText("h2#пример", "Пример"), "Пример");
  EXPECT_EQ(PreviewText(".page-title", "Асинхронный"), "Статья\nАсинхронный ввод-вывод в Linux");
  Screenshots("editor", "document.querySelector('[data-preview-toggle]').click();");

  // Saved as a draft: the list says so, without a link to the site.
  ClickOn("button[value=\"save\"]");
  ASSERT_TRUE(browser_->WaitURL("/admin")) << browser_->LastError();
  auto notice = browser_->Find(".notice--ok");
  ASSERT_TRUE(notice) << browser_->PageSource();
  EXPECT_EQ(browser_->Text(*notice), "Статья сохранена");
  auto rows = db_->Query(
      "SELECT id, is_active, markdown FROM article WHERE url = 'asinkhronnyy-vvod-vyvod-v-linux'");
  ASSERT_EQ(rows.size(), 1u);
  const std::string id = *rows[0][0];
  EXPECT_EQ(rows[0][1], "0");
  EXPECT_TRUE(rows[0][2] && rows[0][2]->find("#include <vector>") != std::string::npos);
  Screenshots("list");

  // The draft preview: the stored article as readers would see it, with the banner.
  ASSERT_TRUE(browser_->Navigate(site_ + "/admin/article/preview/" + id));
  auto banner = browser_->Find(".draft-banner");
  ASSERT_TRUE(banner) << browser_->PageSource();
  EXPECT_EQ(browser_->Text(*banner), "Черновик: читатели его не видят");
  auto code = browser_->Find("pre code");
  ASSERT_TRUE(code);
  EXPECT_EQ(browser_->Text(*code),
            "#include <vector>\nstd::vector<epoll_event> events(64); // a & b");
  Screenshots("draft-preview");
  ASSERT_TRUE(browser_->Navigate(site_ + "/article/asinkhronnyy-vvod-vyvod-v-linux"));
  EXPECT_TRUE(Contains(browser_->PageSource(), "Страница не найдена")) << "readers do not see it";

  // Published from the editor: the list links to the page, which shows the code as written.
  ASSERT_TRUE(browser_->Navigate(site_ + "/admin/article/edit/" + id));
  ClickOn("input[name=\"is_active\"]");
  ClickOn("button[value=\"save\"]");
  ASSERT_TRUE(browser_->WaitURL("/admin")) << browser_->LastError();
  auto open = browser_->Find(".notice--ok a");
  ASSERT_TRUE(open) << browser_->PageSource();
  EXPECT_EQ(browser_->Text(*open), "Открыть на сайте");
  EXPECT_EQ(browser_->Property(*open, "href"),
            "\"" + site_ + "/article/asinkhronnyy-vvod-vyvod-v-linux\"");
  ASSERT_TRUE(browser_->Navigate(site_ + "/article/asinkhronnyy-vvod-vyvod-v-linux"));
  code = browser_->Find("pre code");
  ASSERT_TRUE(code) << browser_->PageSource();
  EXPECT_EQ(browser_->Text(*code),
            "#include <vector>\nstd::vector<epoll_event> events(64); // a & b");
  EXPECT_EQ(browser_->Execute("return document.querySelectorAll('pre code span.hl-comment').length "
                              "> 0;"),
            "true");
  Screenshots("article");
}

}  // namespace
