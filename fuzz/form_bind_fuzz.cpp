// Fuzzes the form binder: the input's first line is the Content-Type, the
// rest the body, bound into the article and the tag form. Oracle: binding is
// all or nothing and never touches the fields no body may set; the same
// input binds the same way twice; and a record that bound is written back as
// a URL-encoded, multipart, JSON and XML body (where that format can carry
// its texts) that each bind to the very same record.
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

#include "fuzz/check.hpp"
#include "fuzz/decode.hpp"
#include "internal/models/article_form.hpp"
#include "internal/models/tag_form.hpp"
#include "lib/form/bind.hpp"

namespace {

using fuzzing::Check;
using models::ArticleForm;

// A record whose every field holds something no body is likely to post.
ArticleForm StartingArticle() {
  // Both forms of comparison rely on these values: a field that a body leaves out keeps its
  // marker, and a refused bind must leave all of them in place. The 0x01 byte also fails FitsXml,
  // so a record with any text still at its marker skips the XML trip.
  ArticleForm form;
  form.ID = 41;
  form.Title = form.Image = form.URL = form.Text = form.PreviewText = form.MetaKeywords =
      form.MetaDescription = form.PublishTime = "\x01unset";
  form.IsActive = true;
  form.Tags = {"\x01unset"};
  form.ActiveTags = {{7, true}};
  return form;
}

bool Same(const ArticleForm& a, const ArticleForm& b) {
  // Every equality check on articles goes through this list, so a field missing from it could
  // change without any oracle noticing.
  return a.ID == b.ID && a.Title == b.Title && a.Image == b.Image && a.URL == b.URL &&
         a.Text == b.Text && a.PreviewText == b.PreviewText && a.MetaKeywords == b.MetaKeywords &&
         a.MetaDescription == b.MetaDescription && a.IsActive == b.IsActive &&
         a.PublishTime == b.PublishTime && a.Tags == b.Tags && a.ActiveTags == b.ActiveTags;
}

// Each text field of the article form: its form name, record name and member.
struct TextField {
  // The URL-encoded and multipart writers use formName, the JSON and XML writers use name. One row
  // in the table below therefore adds a text field to all four bodies and to AllTexts.
  std::string_view formName;
  std::string_view name;
  std::string ArticleForm::*member;
};
constexpr TextField kTexts[] = {
    {"title", "Title", &ArticleForm::Title},
    {"image", "Image", &ArticleForm::Image},
    {"url", "URL", &ArticleForm::URL},
    {"text", "Text", &ArticleForm::Text},
    {"preview_text", "PreviewText", &ArticleForm::PreviewText},
    {"meta_keywords", "MetaKeywords", &ArticleForm::MetaKeywords},
    {"meta_description", "MetaDescription", &ArticleForm::MetaDescription},
    {"publish_time", "PublishTime", &ArticleForm::PublishTime},
};

// Escapes every byte, even letters ("a" becomes "%61"), so separators such as "&", "=" and "+"
// inside a value cannot be taken for syntax, and arbitrary bytes survive.
std::string PercentEncoded(std::string_view text) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  for (char c : text) {
    // Without the unsigned cast, a byte above 0x7F could be negative and index outside kHex.
    const auto b = static_cast<unsigned char>(c);
    out += '%';
    out += kHex[b >> 4];
    out += kHex[b & 15];
  }
  return out;
}

// Each text field ends with "&", so is_active can follow directly; tags then repeat the same key
// once per entry, in order. An empty tag list adds nothing at all.
std::string UrlEncodedBody(const ArticleForm& f) {
  std::string body;
  for (const TextField& t : kTexts) {
    body.append(t.formName).append("=").append(PercentEncoded(f.*t.member)).append("&");
  }
  body += f.IsActive ? "is_active=true" : "is_active=false";
  for (const std::string& tag : f.Tags) body += "&tag=" + PercentEncoded(tag);
  return body;
}

// Values go into the multipart body unescaped, so this string must not occur in any of them; the
// caller tests that before building the body.
constexpr std::string_view kBoundary = "fuzz-boundary-7f3a";

std::string MultipartBody(const ArticleForm& f) {
  std::string body;
  auto part = [&](std::string_view name, std::string_view value) {
    body.append("--").append(kBoundary).append("\r\nContent-Disposition: form-data; name=\"");
    body.append(name).append("\"\r\n\r\n").append(value).append("\r\n");
  };
  for (const TextField& t : kTexts) part(t.formName, f.*t.member);
  part("is_active", f.IsActive ? "true" : "false");
  for (const std::string& tag : f.Tags) part("tag", tag);
  // The two trailing dashes mark the final delimiter; the parts before it use the boundary without
  // them.
  return body.append("--").append(kBoundary).append("--\r\n");
}

std::string JsonString(std::string_view text) {
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out = "\"";
  for (char c : text) {
    const auto b = static_cast<unsigned char>(c);
    if (c == '"' || c == '\\') {
      out += '\\';
      out += c;
    } else if (b < 0x20) {
      out += "\\u00";
      out += kHex[b >> 4];
      out += kHex[b & 15];
    } else {
      out += c;
    }
  }
  return out + "\"";
}

std::string JsonBody(const ArticleForm& f) {
  std::string body = "{";
  for (const TextField& t : kTexts)
    body.append(JsonString(t.name)).append(":").append(JsonString(f.*t.member)).append(",");
  body += f.IsActive ? "\"IsActive\":true,\"Tags\":[" : "\"IsActive\":false,\"Tags\":[";
  // The comma goes before every tag but the first, and an empty list still writes "Tags":[], so
  // JSON states emptiness explicitly where the other three formats say nothing.
  for (std::size_t i = 0; i < f.Tags.size(); ++i) body += (i ? "," : "") + JsonString(f.Tags[i]);
  return body + "]}";
}

// Escaping ">" as well keeps the sequence "]]>", which XML forbids in character data, out of the
// body. Quotes can stay because the values are written only as element content, not attributes.
std::string XmlText(std::string_view text) {
  std::string out;
  for (char c : text) {
    if (c == '&') {
      out += "&amp;";
    } else if (c == '<') {
      out += "&lt;";
    } else if (c == '>') {
      out += "&gt;";
    } else {
      out += c;
    }
  }
  return out;
}

std::string XmlBody(const ArticleForm& f) {
  std::string body = "<?xml version=\"1.0\"?><form>";
  auto element = [&](std::string_view name, std::string_view value) {
    body.append("<")
        .append(name)
        .append(">")
        .append(XmlText(value))
        .append("</")
        .append(name)
        .append(">");
  };
  for (const TextField& t : kTexts) element(t.name, f.*t.member);
  element("IsActive", f.IsActive ? "true" : "false");
  // A list has no wrapper element: each tag becomes its own Tags element, and their order carries
  // the list order.
  for (const std::string& tag : f.Tags) element("Tags", tag);
  return body + "</form>";
}

// Whether every text of the record satisfies `ok`.
bool AllTexts(const ArticleForm& f, const std::function<bool(std::string_view)>& ok) {
  // The sentinel texts count too, since a field no body has set is still written back by the
  // encoders.
  for (const TextField& t : kTexts) {
    if (!ok(f.*t.member)) return false;
  }
  for (const std::string& tag : f.Tags) {
    if (!ok(tag)) return false;
  }
  return true;
}

// XML 1.0 text: valid UTF-8 without control characters; CR would become LF.
bool FitsXml(std::string_view text) {
  if (!fuzzing::IsUtf8(text)) return false;
  for (char c : text) {
    // The unsigned cast keeps the bytes of multi-byte characters, negative where char is signed,
    // from being taken for control characters.
    if (static_cast<unsigned char>(c) < 0x20 && c != '\t' && c != '\n') return false;
  }
  return true;
}

// Binds into a fresh starting record rather than into a copy of bound, so a field that the written
// body loses shows up as a leftover marker instead of matching by accident.
void CheckRoundTrip(std::string_view format, std::string_view contentType, const std::string& body,
                    const ArticleForm& bound) {
  const fuzzing::CheckScope scope(format);
  ArticleForm again = StartingArticle();
  const auto result = form::Bind(contentType, body, again);
  Check(result.has_value(), result ? "" : result.error().Message());
  // For a record with no tags, JSON is expected to clear the starting list, while the other
  // formats are expected to leave the marker tag there.
  ArticleForm expected = bound;
  // An empty list has no form of its own in form bodies: the field stays as it was.
  if (bound.Tags.empty() && format != "json") expected.Tags = StartingArticle().Tags;
  Check(Same(again, expected), "the record written back binds to itself");
}

}  // namespace

// Runs the checks in order: repeatability and protected fields for any input, unchanged fields
// after a refusal, then the round trips, which need an article that bound.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  // Without a newline, substr(0, npos) makes the whole input the content type and the body is
  // empty. A carriage return before the newline stays in the content type.
  const std::size_t lf = input.find('\n');
  const std::string_view contentType = input.substr(0, lf);
  const std::string_view body =
      lf == std::string_view::npos ? std::string_view() : input.substr(lf + 1);

  ArticleForm article = StartingArticle();
  const auto bound = form::Bind(contentType, body, article);
  ArticleForm twice = StartingArticle();
  const auto boundTwice = form::Bind(contentType, body, twice);
  // Compares the records even when both binds were refused, so differing partial writes would show
  // here as well.
  Check(bound.has_value() == boundTwice.has_value() && Same(article, twice),
        "binding is repeatable");
  Check(article.ID == 41 && article.ActiveTags == StartingArticle().ActiveTags,
        "no body sets the id or the chosen tags");
  if (!bound) {
    Check(Same(article, StartingArticle()), "a refused body changes nothing");
    Check(!bound.error().Message().empty(), "a refusal says why");
    Check(!bound.error().IsHttp() || bound.error().Status() == 422, "the one HTTP refusal is 422");
  }

  // The same input is bound to a second record type with its own outcome: the tag form may accept
  // what the article refuses, or the reverse. It gets the refusal checks but no round trip.
  models::TagForm tag{5, "\x01unset", "\x01unset"};
  const auto tagBound = form::Bind(contentType, body, tag);
  Check(tag.ID == 5, "no body sets the id");
  if (!tagBound)
    Check(tag.Tag == "\x01unset" && tag.URL == "\x01unset", "a refused body changes nothing");

  // Only the article's result matters here; from this point article holds a fully bound record.
  if (!bound) return 0;
  // Needs no condition on the texts, because percent escapes can carry any byte.
  CheckRoundTrip("urlencoded", "application/x-www-form-urlencoded", UrlEncodedBody(article),
                 article);
  // Searching for the bare boundary, without its leading dashes, is stricter than needed but rules
  // out every delimiter inside a value.
  if (AllTexts(article,
               [](std::string_view t) { return t.find(kBoundary) == std::string_view::npos; })) {
    CheckRoundTrip("multipart", "multipart/form-data; boundary=" + std::string(kBoundary),
                   MultipartBody(article), article);
  }
  if (AllTexts(article, fuzzing::IsUtf8)) {
    CheckRoundTrip("json", "application/json", JsonBody(article), article);
  }
  // Stricter than the JSON condition: valid UTF-8 holding a control character such as 0x01 takes
  // the JSON trip but not this one.
  if (AllTexts(article, FitsXml))
    CheckRoundTrip("xml", "application/xml", XmlBody(article), article);
  return 0;
}
