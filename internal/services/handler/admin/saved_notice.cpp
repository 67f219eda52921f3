#include "internal/services/handler/admin/saved_notice.hpp"

#include <string>
#include <string_view>

#include "internal/services/handler/admin/form.hpp"

namespace handler::admin {
namespace {

constexpr std::string_view kCookie = "admin_saved";
// Only the administration sees it, only this site sends it, no script reads it, and a
// notice that was never shown is forgotten within a minute.
constexpr std::string_view kAttributes = "; Path=/admin; HttpOnly; SameSite=Strict";
constexpr std::string_view kArticle = "article-";
constexpr std::string_view kTag = "tag-";

// The value of the cookie named `name` in a Cookie request header.
std::optional<std::string_view> CookieValue(std::string_view header, std::string_view name) {
  while (!header.empty()) {
    const std::size_t end = header.find(';');
    std::string_view pair = header.substr(0, end);
    header = end == std::string_view::npos ? std::string_view() : header.substr(end + 1);
    while (!pair.empty() && pair.front() == ' ') pair.remove_prefix(1);
    const std::size_t equals = pair.find('=');
    if (equals != std::string_view::npos && pair.substr(0, equals) == name) {
      return pair.substr(equals + 1);
    }
  }
  return std::nullopt;
}

}  // namespace

void RememberSaved(http::RequestContext& ctx, const SavedRecord& saved) {
  std::string cookie(kCookie);
  cookie += "=";
  cookie += saved.record == Change::Record::Article ? kArticle : kTag;
  cookie += std::to_string(saved.id);
  cookie += "; Max-Age=60";
  cookie += kAttributes;
  ctx.SetHeader("Set-Cookie", cookie);
}

std::optional<SavedRecord> TakeSaved(http::RequestContext& ctx) {
  auto value = CookieValue(ctx.Header("Cookie"), kCookie);
  if (!value) return std::nullopt;
  ctx.SetHeader("Set-Cookie", std::string(kCookie) + "=; Max-Age=0" + std::string(kAttributes));
  SavedRecord saved{Change::Record::Article, 0};
  if (value->starts_with(kArticle)) {
    value->remove_prefix(kArticle.size());
  } else if (value->starts_with(kTag)) {
    saved.record = Change::Record::Tag;
    value->remove_prefix(kTag.size());
  } else {
    return std::nullopt;
  }
  auto id = ParseID(*value);
  if (!id) return std::nullopt;
  saved.id = *id;
  return saved;
}

}  // namespace handler::admin
