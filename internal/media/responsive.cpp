/*
 * Rewrites the img tags of article HTML so that a browser can choose among the stored variants of
 * a picture. ForEachImg walks the text once, stepping over comments, scripts and styles, and hands
 * each parsed tag to a visitor. One visitor gathers picture hashes, the other splices in the new
 * markup. A caller first collects the hashes, then loads their records, then passes the resulting
 * map to the rewriter; no step here does the others' work. Tags are views into the caller's HTML,
 * which must outlive them.
 */
#include "internal/media/responsive.hpp"

#include <algorithm>
#include <optional>

#include "internal/interfaces/repositories.hpp"
#include "internal/media/media.hpp"
#include "lib/text/ascii.hpp"

namespace media {
namespace {

bool IsSpace(char c) noexcept {
  return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f';
}

struct Attribute {
  std::string name;  // lower-cased
  // Points into the HTML, without the quotes and with character references left undecoded.
  std::string_view value;
};

// One start tag, "<img" up to its ">".
struct Tag {
  std::vector<Attribute> attributes;
  std::size_t end = 0;      // just past ">"
  std::size_t bodyEnd = 0;  // where the attributes end: before "/>" or ">"

  // With a repeated attribute the first one wins, as it does in browsers.
  const Attribute* Find(std::string_view name) const {
    for (const Attribute& a : attributes) {
      if (a.name == name) return &a;
    }
    return nullptr;
  }
};

// Reads the attributes of the tag whose name ends at `at`; nullopt when the tag
// never closes.
std::optional<Tag> ReadTag(std::string_view html, std::size_t at) {
  Tag tag;
  while (at < html.size()) {
    while (at < html.size() && IsSpace(html[at])) ++at;
    if (at >= html.size()) break;
    if (html[at] == '>' || html.substr(at, 2) == "/>") {
      tag.bodyEnd = at;
      // The ">" is at most one character ahead, so this find cannot fail.
      tag.end = html.find('>', at) + 1;
      return tag;
    }
    const std::size_t nameStart = at;
    while (at < html.size() && !IsSpace(html[at]) && html[at] != '=' && html[at] != '>' &&
           html.substr(at, 2) != "/>") {
      ++at;
    }
    // Taking at least one character keeps the loop moving forward.
    if (at == nameStart) ++at;  // a stray "/" or "="
    Attribute attribute{std::string(html.substr(nameStart, at - nameStart)), {}};
    text::LowerInPlace(attribute.name);
    // Looks past spaces for "=" without moving `at`: alt = "x" is one attribute with a value,
    // while in "hidden src=a" the first name ends with an empty value and src is read next.
    std::size_t look = at;
    while (look < html.size() && IsSpace(html[look])) ++look;
    if (look < html.size() && html[look] == '=') {
      at = look + 1;
      while (at < html.size() && IsSpace(html[at])) ++at;
      if (at < html.size() && (html[at] == '"' || html[at] == '\'')) {
        const std::size_t close = html.find(html[at], at + 1);
        // An unclosed quote swallows the rest of the text, so there is no tag to report.
        if (close == std::string_view::npos) return std::nullopt;
        attribute.value = html.substr(at + 1, close - at - 1);
        at = close + 1;
      } else {
        const std::size_t valueStart = at;
        while (at < html.size() && !IsSpace(html[at]) && html[at] != '>') ++at;
        // An unquoted value keeps its slashes: src=a/> gives "a/", and the tag then ends at ">".
        attribute.value = html.substr(valueStart, at - valueStart);
      }
    }
    tag.attributes.push_back(std::move(attribute));
  }
  return std::nullopt;
}

// Where a raw-text element that starts at `at` ("<script", "<style") ends, or
// where a comment does; npos when `at` starts neither.
std::size_t SkipRawText(std::string_view html, std::size_t at) {
  const std::string_view rest = html.substr(at);
  if (rest.starts_with("<!--")) {
    const std::size_t end = html.find("-->", at + 4);
    return end == std::string_view::npos ? html.size() : end + 3;
  }
  for (std::string_view element : {std::string_view("script"), std::string_view("style")}) {
    // The size check makes the character after the name readable, and that character must end the
    // name, so "<scripts>" does not count as a script.
    if (rest.size() > element.size() + 1 && text::StartsWithIgnoreCase(rest.substr(1), element) &&
        (IsSpace(rest[element.size() + 1]) || rest[element.size() + 1] == '>')) {
      const std::string close = "</" + std::string(element);
      // Any other "</" inside the element, such as "</b>" in a script's string, is passed over
      // until the matching close turns up in any letter case.
      for (std::size_t end = html.find("</", at); end != std::string_view::npos;
           end = html.find("</", end + 2)) {
        if (text::StartsWithIgnoreCase(html.substr(end), close)) {
          const std::size_t gt = html.find('>', end);
          return gt == std::string_view::npos ? html.size() : gt + 1;
        }
      }
      // Never closed: the rest of the text belongs to the element.
      return html.size();
    }
  }
  return std::string_view::npos;
}

// Whether an "<img" tag starts at `at`.
bool ImgStarts(std::string_view html, std::size_t at) {
  const std::string_view rest = html.substr(at);
  return rest.size() > 4 && text::StartsWithIgnoreCase(rest, "<img") &&
         (IsSpace(rest[4]) || rest[4] == '/' || rest[4] == '>');
}

// Calls `visit(start, tag)` for each <img> of `html` outside comments, scripts and styles.
template <class Visit>
void ForEachImg(std::string_view html, Visit&& visit) {
  for (std::size_t at = html.find('<'); at != std::string_view::npos; at = html.find('<', at)) {
    if (const std::size_t skipped = SkipRawText(html, at); skipped != std::string_view::npos) {
      at = skipped;
      continue;
    }
    if (!ImgStarts(html, at)) {
      // Steps past this "<", or the next find would return it again.
      ++at;
      continue;
    }
    std::optional<Tag> tag = ReadTag(html, at + 4);
    // An unfinished tag ends the walk; tags visited before it keep their effect.
    if (!tag) return;
    visit(at, *tag);
    at = tag->end;
  }
}

const models::Media* PictureOf(const Tag& tag, const Pictures& pictures) {
  const Attribute* src = tag.Find("src");
  if (src == nullptr || tag.Find("srcset") != nullptr) return nullptr;
  const std::optional<MainAddress> main = ParseMainAddress(src->value);
  if (!main) return nullptr;
  const auto found = pictures.find(main->hash);
  // The address must name the format the record has. A Type that maps to no format fails here too,
  // which is what lets AppendResponsive dereference its result unchecked.
  if (found == pictures.end() || FormatOfMediaType(found->second.Type) != main->format) {
    return nullptr;
  }
  return &found->second;
}

std::string Srcset(const std::vector<StoredFile>& files, Format format) {
  std::string srcset;
  for (const StoredFile& file : files) {
    if (file.format != format) continue;
    if (!srcset.empty()) srcset += ", ";
    srcset.append(Address(file.name)).append(" ").append(std::to_string(file.width)).append("w");
  }
  return srcset;
}

// Text inside a double-quoted attribute value.
void AppendAttributeText(std::string& out, std::string_view text) {
  for (char c : text) {
    switch (c) {
      case '&': out += "&amp;"; break;
      case '"': out += "&quot;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      default: out += c;
    }
  }
}

// Writes `value` unescaped, so it suits values built here, not text from outside.
void AppendAttribute(std::string& out, std::string_view name, std::string_view value) {
  out.append(" ").append(name).append("=\"").append(value).append("\"");
}

// The rewritten tag: `original` is the tag's text from "<img" to just before its
// closing "/>" or ">".
void AppendResponsive(std::string& out, std::string_view original, const Tag& tag,
                      const models::Media& picture, bool lazy) {
  const Format format = *FormatOfMediaType(picture.Type);
  const int width = static_cast<int>(picture.Width);
  const std::vector<StoredFile> files = StoredFiles(picture.Hash, format, width);
  const int widest = VariantWidths(width).back();
  // A WebP picture's own srcset already lists the WebP variants, so a <source> would repeat it.
  const bool wrapped = format != Format::Webp;
  if (wrapped) {
    out.append("<picture><source type=\"image/webp\"");
    AppendAttribute(out, "srcset", Srcset(files, Format::Webp));
    AppendAttribute(out, "sizes", kArticleSizes);
    out.append(">");
  }
  out.append(original);
  AppendAttribute(out, "srcset", Srcset(files, format));
  if (tag.Find("sizes") == nullptr) AppendAttribute(out, "sizes", kArticleSizes);
  // Set as a pair or not at all: one added beside the author's other could distort the
  // proportions.
  if (tag.Find("width") == nullptr && tag.Find("height") == nullptr) {
    AppendAttribute(out, "width", std::to_string(widest));
    AppendAttribute(out, "height",
                    std::to_string(ScaledHeight(width, static_cast<int>(picture.Height), widest)));
  }
  if (lazy && tag.Find("loading") == nullptr) AppendAttribute(out, "loading", "lazy");
  if (tag.Find("decoding") == nullptr) AppendAttribute(out, "decoding", "async");
  out.append(">");
  if (wrapped) out.append("</picture>");
}

}  // namespace

std::vector<std::string> NamedPictures(std::string_view html, std::size_t limit) {
  std::vector<std::string> hashes;
  ForEachImg(html, [&](std::size_t, const Tag& tag) {
    const Attribute* src = tag.Find("src");
    // Once the limit is reached the walk still goes on, but adds nothing.
    if (src == nullptr || hashes.size() >= limit) return;
    const std::optional<MainAddress> main = ParseMainAddress(src->value);
    if (main && std::find(hashes.begin(), hashes.end(), main->hash) == hashes.end()) {
      hashes.emplace_back(main->hash);
    }
  });
  return hashes;
}

error::Result<Pictures> ReadPictures(const interfaces::IMediaRepository& repository,
                                     const context::Context& ctx,
                                     const std::vector<std::string>& hashes) {
  Pictures pictures;
  for (const std::string& hash : hashes) {
    auto stored = repository.GetByHash(ctx, hash);
    // A missing row must be told apart before the general error check, which abandons the whole
    // read.
    if (!stored && stored.error().IsNoRows()) continue;
    if (!stored) return error::Fail(std::move(stored.error()));
    pictures.emplace(hash, std::move(*stored));
  }
  return pictures;
}

std::string Responsive(std::string_view html, const Pictures& pictures, bool lazy) {
  if (pictures.empty()) return std::string(html);
  std::string out;
  out.reserve(html.size() + html.size() / 4);
  // End of the input already written to `out`. Tags left alone do not move it, so they are copied
  // with the text before the next rewritten tag or with the tail.
  std::size_t copied = 0;
  ForEachImg(html, [&](std::size_t start, const Tag& tag) {
    const models::Media* picture = PictureOf(tag, pictures);
    if (picture == nullptr) return;
    out.append(html.substr(copied, start - copied));
    // Stops before "/>" or ">" and drops trailing spaces, so <img src="a" /> yields <img src="a"
    // and new attributes can follow after one space.
    std::string_view original = html.substr(start, tag.bodyEnd - start);
    while (!original.empty() && IsSpace(original.back())) original.remove_suffix(1);
    AppendResponsive(out, original, tag, *picture, lazy);
    copied = tag.end;
  });
  out.append(html.substr(copied));
  return out;
}

std::string CoverPicture(std::string_view address, std::string_view alt, const Pictures& pictures) {
  std::string img = "<img src=\"";
  AppendAttributeText(img, address);
  img += "\" alt=\"";
  AppendAttributeText(img, alt);
  img += "\">";
  std::string made = Responsive(img, pictures, false);
  // Responsive returns its input unchanged when nothing matched, so equality means that the
  // address is no picture in the map.
  return made == img ? std::string() : made;
}

}  // namespace media
