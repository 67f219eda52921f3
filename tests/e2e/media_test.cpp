// Pictures in the real binary over a real database: what is accepted and refused, what
// is stored and served, the same bytes twice, the library page, the delete with the
// articles that use a picture, and the article page that shows it.
#include <gtest/gtest.h>

#include <boost/json.hpp>

#include <filesystem>
#include <fstream>
#include <string>
#include <utility>
#include <vector>

#include "tests/support/admin_site.hpp"
#include "tests/support/http_client.hpp"
#include "tests/support/pictures.hpp"

namespace {

using testsupport::Headers;
using testsupport::HttpResponse;

// Drives the picture routes of the running application over HTTP and compares three views of the
// same upload: the answer it gets, the bytes served under /media/, and the rows and files left
// behind. Picture bytes go through FilesBody into a multipart request sent by Upload; Uploaded
// adds the checks for an accepted JSON answer and hands back its single picture. The base fixture
// supplies the requests, db_ and app_. Row counts are compared as absolute numbers, so the tests
// rely on the media table being empty when they start.
constexpr char kBoundary[] = "picture-boundary-7f3a";
// The boundary is repeated here as a literal and must stay equal to kBoundary: FilesBody writes
// its delimiters from that constant, while the receiver splits the body by this header.
constexpr char kMultipart[] = "multipart/form-data; boundary=picture-boundary-7f3a";
constexpr char kSeed[] = "DELETE FROM media";

bool Contains(const std::string& text, const std::string& part) {
  return text.find(part) != std::string::npos;
}

// A multipart body with one part named "file" per entry: file name, bytes.
std::string FilesBody(const std::vector<std::pair<std::string, std::string>>& files) {
  // The file name goes between the quotes unescaped, so a name with a double quote or a line break
  // would damage the part's header. The bytes are appended as a std::string, so zero bytes inside
  // a picture survive.
  std::string body;
  for (const auto& [name, bytes] : files) {
    // Each part declares the same neutral type, so the request gives no hint of the format beyond
    // the file name and the bytes themselves. The blank line ends the part's headers, and the line
    // break after the bytes belongs to the next delimiter, not to the file.
    body += std::string("--") + kBoundary + "\r\nContent-Disposition: form-data; name=\"file\"; " +
            "filename=\"" + name + "\"\r\nContent-Type: application/octet-stream\r\n\r\n" + bytes +
            "\r\n";
  }
  // The two trailing dashes mark the end of the body. An empty list gives this closing delimiter
  // alone.
  return body + "--" + kBoundary + "--\r\n";
}

class MediaTest : public testsupport::AdminSiteTest {
 protected:
  MediaTest() : AdminSiteTest("media", kSeed) {}

  // With json set, the Accept header asks for a JSON answer: an array of pictures, or an object
  // with "error". Without it the route behaves as for a plain form, with a redirect or an HTML
  // page. The status is left for the caller to check.
  HttpResponse Upload(const std::vector<std::pair<std::string, std::string>>& files,
                      bool json = true) {
    Headers accept;
    if (json) accept.emplace_back("Accept", "application/json");
    return Post("/admin/media", FilesBody(files), kMultipart, accept);
  }

  // The one picture of an accepted JSON answer.
  boost::json::object Uploaded(const std::string& name, const std::string& bytes) {
    // The checks are EXPECT_ because ASSERT_ cannot be used in a function that returns a value. A
    // failed check therefore does not stop here; a body that is not JSON, or an empty array, then
    // ends the test with an exception from Boost.JSON.
    HttpResponse r = Upload({{name, bytes}});
    EXPECT_EQ(r.status, 200) << r.body;
    EXPECT_EQ(r.Header("Content-Type"), "application/json");
    boost::json::value list = boost::json::parse(r.body);
    EXPECT_EQ(list.as_array().size(), 1u);
    return list.as_array().at(0).as_object();
  }

  // The count comes back as text, which is why callers compare it with "6" and not 6. The table
  // name is pasted into the SQL, so pass a fixed name.
  std::string Count(const std::string& table) {
    return *db_->Query("SELECT COUNT(*) FROM " + table)[0][0];
  }
};

// Throws when the value is not a string, so an answer of the wrong shape fails the test.
std::string Text(const boost::json::value& v) { return std::string(v.as_string()); }

TEST_F(MediaTest, UploadsAreJudgedByWhatTheyAre) {
  const std::string jpeg = testsupport::MakePicture("jpg", 1200, 800);
  struct Case {
    const char* what;
    std::string name;
    std::string bytes;
    int status;
    std::string type;  // accepted: the media type of the main file; refused: part of the message
  };
  // The statuses separate two kinds of refusal: 415 for content that is not a picture or not only
  // a picture, 422 for an empty file and for pictures too large or unreadable. 10000 x 10000 is
  // 100 megapixels, over the limit of 50; 20000 x 8 is just 160,000 pixels, so its side alone can
  // refuse it. The cut JPEG keeps its beginning, so it is still recognised and fails later, on
  // reading. The spliced segment header needs its explicit length of 4 because it contains a zero
  // byte.
  const std::vector<Case> cases = {
      {"JPEG", "photo.jpg", jpeg, 200, "image/jpeg"},
      {"PNG", "diagram.png", testsupport::MakePicture("png", 900, 500), 200, "image/png"},
      {"GIF", "anim.gif", testsupport::MakePicture("gif", 320, 200), 200, "image/gif"},
      {"WebP", "shot.webp", testsupport::MakePicture("webp", 2000, 1000), 200, "image/webp"},
      {"AVIF", "new.avif", testsupport::MakePicture("avif", 640, 480), 200, "image/avif"},
      {"a PNG named .txt", "notes.txt", testsupport::MakePicture("png", 64, 64), 200, "image/png"},
      {"SVG with a script", "logo.svg",
       "<svg xmlns=\"http://www.w3.org/2000/svg\"><script>alert(document.cookie)</script></svg>",
       415, "Принимаются только картинки"},
      {"HTML named .jpg", "cat.jpg", "<!DOCTYPE html><script>alert(1)</script>", 415,
       "Принимаются только картинки"},
      {"PDF", "paper.pdf", "%PDF-1.4\n%\xe2\xe3\xcf\xd3\n1 0 obj<<>>endobj", 415,
       "Принимаются только картинки"},
      {"a JPEG that is also a page", "poly.jpg",
       jpeg.substr(0, 2) + std::string("\xFF\xFE\x00\x22", 4) +
           "<html><script>x()</script></html>" + jpeg.substr(2),
       415, "Файл не только картинка"},
      {"a PNG with a PDF after it", "poly.png",
       testsupport::MakePicture("png", 32, 32) + "%PDF-1.5", 415, "Файл не только картинка"},
      {"a decompression bomb", "bomb.png", testsupport::PngHeaderOnly(10000, 10000), 422,
       "больше 50 мегапикселей"},
      {"a side of 20,000 pixels", "strip.png", testsupport::PngHeaderOnly(20000, 8), 422,
       "Сторона картинки больше 16 384 пикселей"},
      {"a truncated JPEG", "cut.jpg", jpeg.substr(0, jpeg.size() * 2 / 3), 422,
       "Картинку не удалось прочитать"},
      {"an empty file", "empty.jpg", "", 422, "Файл пуст"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    HttpResponse r = Upload({{c.name, c.bytes}});
    ASSERT_EQ(r.status, c.status) << r.body;
    const boost::json::value answer = boost::json::parse(r.body);
    // A refusal is an object, not an array, so the loop must move on before as_array below, which
    // would throw on it.
    if (c.status != 200) {
      EXPECT_TRUE(Contains(Text(answer.at("error")), c.type)) << r.body;
      continue;
    }
    const boost::json::object& picture = answer.as_array().at(0).as_object();
    // The empty header list sends the request without the author's login, as a reader would, so
    // this also shows that the picture is public.
    HttpResponse main = Get(Text(picture.at("url")), {});
    EXPECT_EQ(main.status, 200);
    EXPECT_EQ(main.Header("Content-Type"), c.type);
  }
  // Nothing refused left a row or a file behind: six pictures, each with its files.
  EXPECT_EQ(Count("media"), "6");
  // The row count above says nothing about the folder, so its names are checked separately for
  // entries starting with a dot.
  for (const auto& entry : std::filesystem::directory_iterator(app_->Directory() + "/media")) {
    EXPECT_NE(entry.path().filename().string().front(), '.') << entry.path();
  }
}

TEST_F(MediaTest, StoredFilesCarryNoMetadataAndAreServedForAYear) {
  // 1800 x 1200 as encoded, a quarter turn by its orientation: 1200 x 1800 upright.
  const std::string photo =
      testsupport::WithPhoneMetadata(testsupport::MakePicture("jpg", 1800, 1200), 6);
  boost::json::object picture = Uploaded("IMG_0001.JPG", photo);
  EXPECT_EQ(picture.at("width").as_int64(), 1200);
  EXPECT_EQ(picture.at("height").as_int64(), 1800);
  const std::string url = Text(picture.at("url"));
  EXPECT_TRUE(url.starts_with("/media/") && url.ends_with(".jpg")) << url;

  // Entries are gathered in the order of the answer, so the comparison after the loop checks the
  // order of the variants as well as their contents.
  std::vector<std::string> seen;
  for (const boost::json::value& v : picture.at("variants").as_array()) {
    const std::string address = Text(v.at("url"));
    const std::string type = Text(v.at("type"));
    // What follows "/media/" and the 64 hex digits of the hash.
    seen.push_back(address.substr(7 + 64) + " " + std::to_string(v.at("width").as_int64()) + " " +
                   type);
    SCOPED_TRACE(address);
    HttpResponse file = Get(address, {});
    ASSERT_EQ(file.status, 200);
    EXPECT_EQ(file.Header("Content-Type"), type);
    EXPECT_EQ(file.Header("Cache-Control"), "public, max-age=31536000, immutable");
    EXPECT_EQ(file.Header("X-Content-Type-Options"), "nosniff");
    // The served bytes are decoded again, so the sizes and the absence of metadata are checked on
    // the file itself and not on what the JSON says about it.
    const testsupport::PictureInfo info = testsupport::ReadPicture(file.body);
    EXPECT_EQ(info.width, v.at("width").as_int64());
    // Upright, the picture is 2:3, so a width of 480 needs a height of 720 and 1200 needs 1800. A
    // variant left in its encoded orientation would be 320 high at 480 and fail.
    EXPECT_EQ(info.height, info.width * 3 / 2);
    EXPECT_TRUE(info.metadata.empty()) << info.metadata.front();
    // The length of 6 keeps the two zero bytes that end the Exif signature; without it the view
    // would stop after "Exif".
    for (std::string_view trace : {std::string_view("Exif\0\0", 6), std::string_view("EXIF"),
                                   std::string_view("PhoneCo"), std::string_view("ns.adobe.com")}) {
      EXPECT_FALSE(Contains(file.body, std::string(trace))) << trace;
    }
  }
  // The main file has no width in its name, even though it is also the widest JPEG. The widest
  // WebP does carry its width, 1200.
  EXPECT_EQ(seen,
            (std::vector<std::string>{"-480.jpg 480 image/jpeg", "-960.jpg 960 image/jpeg",
                                      ".jpg 1200 image/jpeg", "-480.webp 480 image/webp",
                                      "-960.webp 960 image/webp", "-1200.webp 1200 image/webp"}));
  // Not a file there: the reader's 404 page, not a directory listing or a hidden file.
  // Nor is anything but a picture, whatever lands in the folder.
  std::ofstream(app_->Directory() + "/media/page.html") << "<script>alert(1)</script>";
  // This file borrows the hash of a stored picture, so a 404 for it cannot be explained by an
  // unknown hash.
  std::ofstream(app_->Directory() + "/media/" + url.substr(7, 64) + ".svg") << "<svg/>";
  for (const std::string& missing :
       {std::string("/media/"), std::string("/media/nothing.jpg"),
        std::string("/media/..%2f..%2fconfig/.env"), std::string("/media/page.html"),
        "/media/" + url.substr(7, 64) + ".svg"}) {
    EXPECT_EQ(Get(missing, {}).status, 404) << missing;
  }
}

TEST_F(MediaTest, TheSameBytesTwiceAreOnePicture) {
  const std::string png = testsupport::MakePicture("png", 700, 400);
  boost::json::object first = Uploaded("a.png", png);
  boost::json::object second = Uploaded("другое имя.png", png);
  // The whole answers are equal, address and variants included, although the second upload used
  // another name. The row keeps the first name.
  EXPECT_EQ(first, second);
  EXPECT_EQ(Count("media"), "1");
  EXPECT_EQ(*db_->Query("SELECT name FROM media")[0][0], "a.png");
  // Several files in one request, the second of which is the first again.
  HttpResponse both =
      Upload({{"b.webp", testsupport::MakePicture("webp", 300, 300)}, {"a.png", png}});
  ASSERT_EQ(both.status, 200) << both.body;
  // The answer has an entry for each file sent, known or new, while the table grows only by the
  // new one: 1 + 1 = 2 rows.
  EXPECT_EQ(boost::json::parse(both.body).as_array().size(), 2u);
  EXPECT_EQ(Count("media"), "2");
}

TEST_F(MediaTest, OnlyTheUploadTakesBodiesOverFourMebibytes) {
  // Noise does not compress: a PNG of about 10 MB.
  const std::string big = testsupport::MakePicture("noise.png", 4000, 2600);
  // Guards the premise: if the noise did compress, the upload could fit under the general limit of
  // 4 MiB and its success would prove nothing.
  ASSERT_GT(big.size(), 8u * 1024 * 1024);
  HttpResponse accepted = Upload({{"big.png", big}});
  EXPECT_EQ(accepted.status, 200) << accepted.body.substr(0, 200);

  std::string oversized = testsupport::MakePicture("jpg", 64, 64);
  // The zeros follow a real JPEG. The expected 413, not the 415 given for extra content after a
  // picture, shows that size is decided before content.
  oversized.resize(21 * 1024 * 1024, '\0');
  EXPECT_EQ(Upload({{"huge.jpg", oversized}}).status, 413);
  // Every other route keeps 4 MiB.
  const std::string five(5 * 1024 * 1024, 'x');
  EXPECT_EQ(Post("/admin/tag/add", "tag=" + five, testsupport::kURLEncoded).status, 413);
}

TEST_F(MediaTest, AFormUploadGoesBackToTheLibraryWhichShowsThePicture) {
  HttpResponse sent =
      Upload({{"схема <1>.png", testsupport::MakePicture("png", 1000, 600)}}, false);
  EXPECT_EQ(sent.status, 302);
  EXPECT_EQ(sent.Header("Location"), "/admin/media");
  // Reads the first row without a condition, which works because this test has stored one picture
  // so far. The hash is the stem of each address checked below.
  const std::string hash = *db_->Query("SELECT hash FROM media")[0][0];

  HttpResponse library = Get("/admin/media");
  ASSERT_EQ(library.status, 200);
  EXPECT_TRUE(Contains(library.body, "схема &lt;1&gt;.png")) << library.body;
  EXPECT_TRUE(Contains(library.body, "1000 × 600"));
  // This libvips reads AVIF (UploadsAreJudgedByWhatTheyAre counts on it), and the page says so.
  EXPECT_TRUE(Contains(library.body, "JPEG, PNG, GIF, WebP или AVIF до 20 МБ"));
  EXPECT_TRUE(Contains(library.body, "value=\"![](/media/" + hash + ".png)\""));
  // Both spellings of an escaped double quote are accepted, since they mean the same in HTML.
  EXPECT_TRUE(Contains(library.body, "value=\"&lt;img src=&#34;/media/" + hash +
                                         ".png&#34; alt=&#34;&#34;&gt;\"") ||
              Contains(library.body, "value=\"&lt;img src=&quot;/media/" + hash +
                                         ".png&quot; alt=&quot;&quot;&gt;\""))
      << library.body;
  EXPECT_TRUE(Contains(library.body, "src=\"/media/" + hash + "-480.webp\""));

  // Without the JSON header a refusal is a full page: it keeps the status 415 and shows the
  // message together with the library.
  HttpResponse refused = Upload({{"page.jpg", "<html></html>"}}, false);
  EXPECT_EQ(refused.status, 415);
  EXPECT_TRUE(Contains(refused.body, "Принимаются только картинки JPEG, PNG, GIF, WebP"));
  EXPECT_TRUE(Contains(refused.body, "схема &lt;1&gt;.png"));  // the library as it is
  EXPECT_EQ(Count("media"), "1");
  // The library is the author's, behind the same login as the rest.
  EXPECT_EQ(Get("/admin/media", {}).status, 401);
  // Post adds the login itself, as the accepted uploads with no extra headers show, so the foreign
  // Origin is what gets this refused. The body "x" is no picture either, yet the answer is 403 and
  // not 415: the origin is checked first.
  EXPECT_EQ(Post("/admin/media", FilesBody({{"x.png", "x"}}), kMultipart,
                 {{"Origin", "https://elsewhere.example"}})
                .status,
            403);
}

TEST_F(MediaTest, ArticlePagesShowTheVariantsAndDeletingListsWhoUsesIt) {
  boost::json::object inText = Uploaded("in-text.jpg", testsupport::MakePicture("jpg", 2400, 1200));
  boost::json::object cover = Uploaded("cover.png", testsupport::MakePicture("png", 1000, 500));
  const std::string textURL = Text(inText.at("url"));
  const std::string coverURL = Text(cover.at("url"));
  // The rows are written straight to the database to set up two kinds of use: article 1 is
  // published with one picture in its text and the other as its cover, article 2 is an inactive
  // draft with the same cover.
  db_->Exec(
      "INSERT INTO article (id, url, publish_time, title, text, image, is_active) VALUES "
      "(1, 'pictures', '2024-05-01 10:00:00', 'С картинками', '<p><img src=\"" +
      textURL + "\" alt=\"схема\"></p>', '" + coverURL +
      "', 1), "
      "(2, 'draft', '2024-05-02 10:00:00', 'Черновик', '<p>нет</p>', '" +
      coverURL + "', 0)");

  HttpResponse page = Get("/article/pictures", {});
  ASSERT_EQ(page.status, 200);
  // Drops the four characters of ".jpg", leaving the stem that the variant names extend. The
  // upload was 2400 x 1200, so the widest variant below is 1600 and its height 800.
  const std::string base = textURL.substr(0, textURL.size() - 4);
  EXPECT_TRUE(Contains(page.body, "<picture><source type=\"image/webp\" srcset=\"" + base +
                                      "-480.webp 480w, " + base + "-960.webp 960w, " + base +
                                      "-1600.webp 1600w\""))
      << page.body;
  EXPECT_TRUE(Contains(page.body,
                       "srcset=\"" + base + "-480.jpg 480w, " + base + "-960.jpg 960w, " + textURL +
                           " 1600w\" sizes=\"(min-width: 960px) 680px, 100vw\" "
                           "width=\"1600\" height=\"800\" loading=\"lazy\" decoding=\"async\""));
  // The cover: its size and variants, but no lazy loading.
  const std::size_t coverAt = page.body.find("<img src=\"" + coverURL + "\"");
  ASSERT_NE(coverAt, std::string::npos);
  // Cuts out the cover's tag alone, up to its closing bracket; searching the whole page for
  // "loading=" would find the text picture's attribute.
  const std::string coverTag = page.body.substr(coverAt, page.body.find('>', coverAt) - coverAt);
  EXPECT_TRUE(Contains(coverTag, "width=\"1000\" height=\"500\"")) << coverTag;
  EXPECT_FALSE(Contains(coverTag, "loading=")) << coverTag;
  // A link preview gets the widest variant, which is the main file.
  const std::string og = "<meta property=\"og:image\" content=\"";
  const std::size_t ogAt = page.body.find(og);
  ASSERT_NE(ogAt, std::string::npos);
  const std::string ogImage =
      page.body.substr(ogAt + og.size(), page.body.find('"', ogAt + og.size()) - ogAt - og.size());
  // The address must be absolute, but its host is left open.
  EXPECT_TRUE(ogImage.starts_with("http") && ogImage.ends_with(coverURL)) << ogImage;

  const std::string coverID = *db_->Query("SELECT id FROM media WHERE name = 'cover.png'")[0][0];
  HttpResponse confirm = Get("/admin/media/delete/" + coverID);
  ASSERT_EQ(confirm.status, 200);
  EXPECT_TRUE(Contains(confirm.body, "С картинками"));
  // The inactive article is listed too, so a draft's use of the picture counts.
  EXPECT_TRUE(Contains(confirm.body, "Черновик"));
  EXPECT_TRUE(Contains(confirm.body, "/admin/article/edit/2"));
  const std::string textID = *db_->Query("SELECT id FROM media WHERE name = 'in-text.jpg'")[0][0];
  EXPECT_TRUE(Contains(Get("/admin/media/delete/" + textID).body, "/admin/article/edit/1"));

  // The GET above only shows the confirmation; this POST deletes, even though two articles still
  // use the picture.
  HttpResponse deleted = Post("/admin/media/delete/" + coverID, "", "");
  EXPECT_EQ(deleted.status, 302);
  EXPECT_EQ(deleted.Header("Location"), "/admin/media");
  EXPECT_EQ(Get(coverURL, {}).status, 404);
  for (const boost::json::value& v : cover.at("variants").as_array()) {
    // The address doubles as the path below the application's directory. The list comes from the
    // upload's answer, kept from before the delete.
    EXPECT_FALSE(std::filesystem::exists(app_->Directory() + Text(v.at("url"))));
  }
  EXPECT_EQ(Count("media"), "1");
  EXPECT_EQ(Get("/admin/media/delete/" + coverID).status, 404);
  // The page is built again without the deleted cover's variants.
  page = Get("/article/pictures", {});
  // The article still names the deleted cover, so the tag remains, but it ends right after alt: no
  // size and no srcset, since the picture's record is gone.
  EXPECT_TRUE(Contains(page.body, "<img src=\"" + coverURL + "\" alt=\"С картинками\">"));
}

}  // namespace
