// Pictures as the author uses them, in headless Chromium: a picture dropped into the
// editor's text is uploaded and inserted as Markdown, the cover's "Загрузить" fills the
// cover field, and the published article shows both through their variants; the library
// lists the picture. With BLOG_SCREENSHOT_DIR set, the editor, the library and the
// article are saved there at 1280 and 390 px. Skipped when chromedriver or Chromium is
// missing (WITH_BROWSER=1 scripts/deps).
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>

#include "lib/text/base64.hpp"
#include "tests/support/admin_browser.hpp"
#include "tests/support/pictures.hpp"

namespace {

bool Contains(const std::string& text, const std::string& part) {
  return text.find(part) != std::string::npos;
}

class MediaBrowserTest : public testsupport::AdminBrowserSite {
 protected:
  MediaBrowserTest() : AdminBrowserSite("media_browser", "") {}

  // JavaScript that makes `bytes` a File named `name` in a DataTransfer called `dt`.
  static std::string FileInTransfer(const std::string& bytes, const std::string& name,
                                    const std::string& type) {
    return "const bytes = Uint8Array.from(atob('" + text::Base64Encode(bytes) +
           "'), c => c.charCodeAt(0));"
           "const dt = new DataTransfer();"
           "dt.items.add(new File([bytes], '" +
           name + "', {type: '" + type + "'}));";
  }
};

TEST_F(MediaBrowserTest, APictureDroppedIntoTheEditorShowsOnThePublishedPage) {
  ASSERT_TRUE(browser_->Navigate(LoginSite() + "/admin")) << browser_->LastError();
  ASSERT_TRUE(browser_->Navigate(site_ + "/admin/article/add")) << browser_->LastError();
  Fill("article-title", "Статья с картинкой");
  Fill("article-url", "with-picture");
  Fill("article-text", "Текст до картинки.\n\n");
  EXPECT_EQ(browser_->Execute("return document.querySelector('input[name=format]:checked').value;"),
            "\"markdown\"");

  // Dropped at the caret, the end of the text.
  const std::string photo = testsupport::MakePicture("jpg", 2400, 1600);
  browser_->Execute(FileInTransfer(photo, "photo.jpg", "image/jpeg") +
                    "const area = document.getElementById('article-text');"
                    "area.focus(); area.setSelectionRange(area.value.length, area.value.length);"
                    "area.dispatchEvent(new DragEvent('drop', "
                    "{dataTransfer: dt, bubbles: true, cancelable: true}));");
  ASSERT_TRUE(
      WaitFor("return /^Текст до картинки\\.\\n\\n!\\[\\]\\(\\/media\\/[0-9a-f]{64}\\.jpg\\)$/"
              ".test(document.getElementById('article-text').value);"))
      << browser_->Execute("return document.getElementById('article-text').value;")
      << browser_->Execute("return document.querySelector('[data-picture-status]').textContent;");

  // The cover: "Загрузить" opens the file choice, whose file fills the field.
  const std::string cover = testsupport::MakePicture("png", 1600, 900);
  browser_->Execute(FileInTransfer(cover, "cover.png", "image/png") +
                    "const input = document.querySelector('[data-cover-file]');"
                    "input.files = dt.files;"
                    "input.dispatchEvent(new Event('change', {bubbles: true}));");
  ASSERT_TRUE(WaitFor(
      "return "
      "/^\\/media\\/[0-9a-f]{64}\\.png$/.test(document.getElementById('article-image').value);"))
      << browser_->Execute("return document.querySelector('[data-cover-status]').textContent;");
  // The preview beside the text shows both, loaded.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  std::string previewed;
  while (previewed != "true" && std::chrono::steady_clock::now() < deadline) {
    auto frame = browser_->Find("[data-preview-pane] iframe:not(.editor__frame--loading)");
    if (frame && browser_->SwitchToFrame(*frame)) {
      previewed = browser_->Execute(
          "return [...document.querySelectorAll('.post__cover img, .post__body img')]"
          ".filter(img => img.complete && img.naturalWidth > 0).length === 2;");
      browser_->SwitchToParentFrame();
    }
    if (previewed != "true") std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  EXPECT_EQ(previewed, "true") << "the preview never showed both pictures";
  Screenshots("media-editor");

  auto published = browser_->Find("input[name=\"is_active\"]");
  ASSERT_TRUE(published);
  ASSERT_TRUE(browser_->Click(*published));
  auto save = browser_->Find("button[value=\"save\"]");
  ASSERT_TRUE(save);
  ASSERT_TRUE(browser_->Click(*save));
  ASSERT_TRUE(browser_->WaitURL("/admin")) << browser_->LastError();
  auto stored = db_->Query("SELECT text, image FROM article WHERE url = 'with-picture'");
  ASSERT_EQ(stored.size(), 1u);
  EXPECT_TRUE(Contains(*stored[0][0], "<img src=\"/media/")) << *stored[0][0];

  // The reader's page: the text's picture loads a WebP variant, lazily, with its size
  // known before it arrives; the cover loads at once.
  ASSERT_TRUE(browser_->Navigate(site_ + "/article/with-picture"));
  ASSERT_TRUE(
      WaitFor("const img = document.querySelector('.post__body img');"
              "img.scrollIntoView(); return img.complete && img.naturalWidth > 0;"))
      << browser_->PageSource();
  EXPECT_EQ(browser_->Execute("const img = document.querySelector('.post__body img');"
                              "return [img.getAttribute('loading'), img.getAttribute('width'),"
                              " img.getAttribute('height'), /\\.webp$/.test(img.currentSrc)];"),
            "[\"lazy\",\"1600\",\"1067\",true]");
  EXPECT_TRUE(
      WaitFor("const img = document.querySelector('.post__cover img');"
              "return img.complete && img.naturalWidth > 0 && !img.hasAttribute('loading');"));
  Screenshots("media-article");

  ASSERT_TRUE(browser_->Navigate(site_ + "/admin/media"));
  EXPECT_EQ(browser_->Execute("return document.querySelectorAll('.media-card').length;"), "2");
  EXPECT_TRUE(
      WaitFor("return [...document.querySelectorAll('.media-card__thumb img')]"
              ".every(img => img.complete && img.naturalWidth > 0);"));
  for (const std::string& message : browser_->BrowserLog()) {
    EXPECT_EQ(message.find("Content Security Policy"), std::string::npos) << message;
  }
  Screenshots("media-library");

  // Deleting asks first, naming the article that shows the picture.
  auto remove = browser_->Find(".media-card__delete");
  ASSERT_TRUE(remove);
  ASSERT_TRUE(browser_->Click(*remove));
  auto use = browser_->Find(".media-uses a");
  ASSERT_TRUE(use) << browser_->PageSource();
  EXPECT_EQ(browser_->Text(*use), "Статья с картинкой");
  Screenshots("media-delete");
}

}  // namespace
