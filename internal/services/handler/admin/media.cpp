// The picture library pages: the grid with its snippets, the upload and the delete.
#include "internal/services/handler/admin/media.hpp"

#include <optional>
#include <string_view>
#include <utility>

#include <boost/json.hpp>

#include "internal/media/media.hpp"
#include "internal/services/handler/admin/changes.hpp"
#include "internal/services/handler/admin/form.hpp"
#include "lib/form/content_type.hpp"
#include "lib/form/multipart.hpp"

namespace handler::admin {
namespace {

// Serves the picture library: a page listing the pictures, an upload that answers with JSON or a
// redirect, and a delete with a confirmation page. FilesOf turns a database row into the addresses
// and sizes of its files, and both PictureView (for the pages) and UploadJSON (for upload answers)
// build on it. Upload refusals meant for the author go through Refuse, which picks JSON or the
// library page by the Accept header; other failures are returned as errors. Changed is called only
// after a picture has been added or removed.
constexpr std::string_view kSection = "media";
constexpr std::string_view kLibrary = "/admin/media";
constexpr std::string_view kTitle = "Картинки";
constexpr std::string_view kNoFile = "Выберите файл картинки";
constexpr std::string_view kNotMultipart =
    "Картинки загружаются как multipart/form-data, в полях с именем file";

bool WantsJSON(const http::RequestContext& ctx) {
  return ctx.Header("Accept").find("application/json") != std::string_view::npos;
}

// "812 Б", "48 КБ", "3,4 МБ".
std::string ReadableSize(std::int64_t bytes) {
  if (bytes < 1024) return std::to_string(bytes) + " Б";
  // Adding half a unit before the integer division rounds to the nearest: 1536 bytes give (1536 +
  // 512) / 1024 = 2.
  if (bytes < 1024 * 1024) return std::to_string((bytes + 512) / 1024) + " КБ";
  // Counted in tenths of a mebibyte, which keeps one decimal without floating point: 3565158 bytes
  // give 34, printed as 3, a comma and 4.
  const std::int64_t tenths = (bytes * 10 + 512 * 1024) / (1024 * 1024);
  return std::to_string(tenths / 10) + "," + std::to_string(tenths % 10) + " МБ";
}

// The addresses and sizes FilesOf derives from one row. Width and height belong to the main file,
// so they can differ from the row's own Width and Height.
struct Files {
  std::string main;   // the address the editor inserts
  std::string thumb;  // the smallest WebP variant
  int width = 0;      // of the main file
  int height = 0;
  std::vector<media::StoredFile> all;
};

// Computes everything from the row's hash, type and size. Returns nothing when the type is not a
// known picture format, which callers must handle.
std::optional<Files> FilesOf(const models::Media& picture) {
  const std::optional<media::Format> format = media::FormatOfMediaType(picture.Type);
  if (!format) return std::nullopt;
  Files files;
  const int width = static_cast<int>(picture.Width);
  files.all = media::StoredFiles(picture.Hash, *format, width);
  files.main = media::Address(media::MainName(picture.Hash, *format));
  // The last variant width is taken as the width of the main file, and the height is scaled to
  // match it.
  files.width = media::VariantWidths(width).back();
  files.height = media::ScaledHeight(width, static_cast<int>(picture.Height), files.width);
  // Stops at the first WebP file, so the thumbnail is the smallest one only while StoredFiles
  // lists smaller widths first.
  for (const media::StoredFile& file : files.all) {
    if (file.format == media::Format::Webp) {
      files.thumb = media::Address(file.name);
      break;
    }
  }
  return files;
}

// A row of unknown format still gets its entry, with empty addresses, so it stays visible in the
// library and can be deleted from there.
view::Value PictureView(const models::Media& picture) {
  const std::optional<Files> files = FilesOf(picture);
  const std::string main = files ? files->main : std::string();
  return view::Map{
      {"ID", picture.ID},
      {"Name", picture.Name},
      {"Address", main},
      {"Thumb", files ? files->thumb : std::string()},
      {"Width", picture.Width},
      {"Height", picture.Height},
      {"Size", ReadableSize(picture.Bytes)},
      {"Markdown", "![](" + main + ")"},
      {"HTML", "<img src=\"" + main + "\" alt=\"\">"},
  };
}

// Shared by the plain page (empty refusal, status 200) and by Refuse, so a refused upload shows
// the library again, read afresh from the database.
error::Result<void> RenderLibrary(http::RequestContext& ctx,
                                  const interfaces::IServiceProvider& services,
                                  std::string_view refusal, int status) {
  auto pictures = services.GetMediaRepository()->GetAll(ctx);
  if (!pictures) return error::Fail(std::move(pictures.error()));
  view::List list;
  list.reserve(pictures->size());
  for (const models::Media& picture : *pictures) list.push_back(PictureView(picture));
  // The && keeps AcceptsAvif from being called when there is no media library; the page then gets
  // false.
  view::Map data{
      {"pictures", std::move(list)},
      {"section", kSection},
      {"title", kTitle},
      {"refusal", refusal},
      {"avif", services.GetMediaLibrary() && services.GetMediaLibrary()->AcceptsAvif()},
  };
  auto rendered = ctx.Render("admin/media", view::MakeViewData(std::move(data)), kAdminLayout);
  // Set only once the page has rendered; a failed render returns its error without this status.
  if (rendered) ctx.SetStatus(status);
  return rendered;
}

// A refused upload: the author's message, as JSON or on the library page.
error::Result<void> Refuse(http::RequestContext& ctx, const interfaces::IServiceProvider& services,
                           int status, std::string_view message) {
  if (!WantsJSON(ctx)) return RenderLibrary(ctx, services, message, status);
  ctx.SetStatus(status);
  ctx.SetHeader("Content-Type", "application/json");
  // The serializer escapes quotes and control characters, so any message text gives valid JSON.
  ctx.SetBody(boost::json::serialize(boost::json::object{{"error", message}}));
  return {};
}

// Picks the upload failures whose message is shown to the author; the rest are returned as errors.
// IsHttp comes first, so Status is read only from HTTP errors.
bool IsRefusal(const error::Error& failure) {
  return failure.IsHttp() &&
         (failure.Status() == 415 || failure.Status() == 422 || failure.Status() == 503);
}

}  // namespace

std::string UploadJSON(const std::vector<models::Media>& pictures) {
  boost::json::array list;
  for (const models::Media& picture : pictures) {
    const std::optional<Files> files = FilesOf(picture);
    // Unlike the library page, the answer leaves out a picture of unknown format, so the list can
    // be shorter than `pictures`.
    if (!files) continue;
    boost::json::array variants;
    for (const media::StoredFile& file : files->all) {
      variants.push_back(boost::json::object{{"url", media::Address(file.name)},
                                             {"width", file.width},
                                             {"type", media::MediaType(file.format)}});
    }
    list.push_back(boost::json::object{{"url", files->main},
                                       {"width", files->width},
                                       {"height", files->height},
                                       {"variants", std::move(variants)}});
  }
  return boost::json::serialize(list);
}

http::Handler MediaLibraryHandler(std::shared_ptr<interfaces::IServiceProvider> sp) {
  return [sp = std::move(sp)](http::RequestContext& ctx) -> error::Result<void> {
    return RenderLibrary(ctx, *sp, {}, 200);
  };
}

http::Handler UploadMediaHandler(std::shared_ptr<interfaces::IServiceProvider> sp) {
  return [sp = std::move(sp)](http::RequestContext& ctx) -> error::Result<void> {
    const std::string_view contentType = ctx.Header("Content-Type");
    // The media type is compared without its parameters, since a multipart header also carries the
    // boundary.
    if (form::MediaType(contentType) != "multipart/form-data") {
      return Refuse(ctx, *sp, 415, kNotMultipart);
    }
    auto parts = form::ParseMultipart(ctx.Body(), form::MultipartBoundary(contentType));
    if (!parts) return Refuse(ctx, *sp, 400, kNotMultipart);

    std::vector<models::Media> stored;
    for (const form::Part& part : *parts) {
      if (part.name != "file" || !part.isFile) continue;
      // A file input left empty sends a part without a name or bytes.
      if (part.fileName.empty() && part.content.empty()) continue;
      auto upload = sp->GetMediaLibrary()->Upload(ctx, part.fileName, part.content);
      // A refusal ends the request at this part; the parts after it are not looked at.
      if (!upload && IsRefusal(upload.error())) {
        return Refuse(ctx, *sp, upload.error().Status(), upload.error().Message());
      }
      if (!upload) return error::Fail(std::move(upload.error()));
      // When the library reports nothing added, there is no change to announce, but the picture
      // still joins `stored` and so appears in the answer.
      if (upload->added) {
        Changed(ctx, *sp,
                {.record = Change::Record::Media,
                 .action = Change::Action::Added,
                 .id = upload->media.ID});
      }
      stored.push_back(std::move(upload->media));
    }
    // Reached with nothing stored when no part was a file named "file" or when every such input
    // was left empty.
    if (stored.empty()) return Refuse(ctx, *sp, 422, kNoFile);
    if (!WantsJSON(ctx)) return ctx.Redirect(kLibrary);
    ctx.SetHeader("Content-Type", "application/json");
    ctx.SetBody(UploadJSON(stored));
    return {};
  };
}

http::Handler DeleteMediaHandler(std::shared_ptr<interfaces::IServiceProvider> sp) {
  return [sp = std::move(sp)](http::RequestContext& ctx) -> error::Result<void> {
    auto id = RouteID(ctx);
    if (!id) return error::Fail(std::move(id.error()));
    auto picture = sp->GetMediaRepository()->GetByID(ctx, *id);
    if (!picture) return error::Fail(error::NotFoundIfNoRows(std::move(picture.error())));

    // Every path of this branch returns, so the uses read below serve the confirmation page only
    // and do not hold back a POST.
    if (ctx.GetMethod() == http::Method::Post) {
      // Must succeed before Changed runs, or the log would report a deletion that did not happen.
      if (auto removed = sp->GetMediaLibrary()->Remove(ctx, *picture); !removed) return removed;
      Changed(ctx, *sp,
              {.record = Change::Record::Media, .action = Change::Action::Deleted, .id = *id});
      return ctx.Redirect(kLibrary);
    }
    // The hash names every file of the picture, so an article that shows any of
    // them, in its text or as its cover, uses it.
    auto uses = sp->GetMediaRepository()->GetUses(ctx, picture->Hash);
    if (!uses) return error::Fail(std::move(uses.error()));
    view::List articles;
    for (const models::MediaUse& use : *uses) {
      articles.push_back(view::Map{{"ID", use.ID}, {"Title", use.Title}});
    }
    auto data = view::MakeViewData({
        {"picture", PictureView(*picture)},
        {"articles", std::move(articles)},
        {"section", kSection},
        {"title", "Удаление картинки"},
    });
    return ctx.Render("admin/media_delete", data, kAdminLayout);
  };
}

}  // namespace handler::admin
