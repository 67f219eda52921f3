/*
 * Turns a request body into field values in three steps: the content type picks a format, that
 * format's reader posts what it finds into a Collector, and Collector::Apply writes the targets.
 * The two readers defined here touch nothing but the collector, so their errors return before a
 * target has changed. Both pass their values through PostFormValue, which drops keys that name no
 * field.
 */
#include "lib/form/bind.hpp"

#include <string>

#include "lib/form/collector.hpp"
#include "lib/form/content_type.hpp"
#include "lib/form/json_body.hpp"
#include "lib/form/multipart.hpp"
#include "lib/form/urlencoded.hpp"
#include "lib/form/xml_body.hpp"

namespace form {
namespace {

// The media type that chooses the body format: a "+suffix" subtype counts as its suffix,
// so "application/vnd.blog+json" is read as "application/json".
std::string FormatType(std::string_view contentType) {
  std::string type = MediaType(contentType);
  std::size_t slash = type.find('/');
  std::size_t plus = type.rfind('+');
  if (slash != std::string::npos && plus != std::string::npos && plus > slash) {
    // Removes the text after the slash up to and including the last plus. In
    // "application/vnd.blog+json" the slash is at 11 and the plus at 20, so 9 characters from 12
    // on go.
    type.erase(slash + 1, plus + 1 - (slash + 1));
  }
  return type;
}

// Keys of URL-encoded and multipart bodies: a dotted key names a nested field,
// which flat records do not have.
void PostFormValue(Collector& collector, std::string_view key, std::string value) {
  if (key.find('.') != std::string_view::npos) return;
  if (std::optional<std::size_t> target = collector.Find(key)) {
    collector.PostText(*target, key, std::move(value));
  }
}

error::Result<void> ReadUrlEncoded(std::string_view body, Collector& collector) {
  // The whole body is parsed before the first pair is posted, so a bad escape at the end also
  // stops the pairs before it.
  auto pairs = ParseUrlEncoded(body);
  if (!pairs) return error::Fail("reading the form body: " + pairs.error().Message());
  for (Pair& pair : *pairs) PostFormValue(collector, FieldKey(pair.name), std::move(pair.value));
  return {};
}

error::Result<void> ReadMultipart(std::string_view contentType, std::string_view body,
                                  Collector& collector) {
  auto parts = ParseMultipart(body, MultipartBoundary(contentType));
  if (!parts) return error::Fail("reading the multipart body: " + parts.error().Message());
  for (const Part& part : *parts) {
    // Part names do not pass through FieldKey, so "tag[]" keeps its brackets here and matches no
    // field named "tag".
    if (!part.isFile) PostFormValue(collector, part.name, std::string(part.content));
  }
  return {};
}

}  // namespace

error::Result<void> BindTargets(std::string_view contentType, std::string_view body,
                                std::span<const Target> targets) {
  const std::string type = FormatType(contentType);
  enum class Format { Json, UrlEncoded, Multipart, Xml };
  Format format;
  if (type.starts_with("application/json")) {
    format = Format::Json;
  } else if (type.starts_with("application/x-www-form-urlencoded")) {
    format = Format::UrlEncoded;
  } else if (type.starts_with("multipart/form-data")) {
    format = Format::Multipart;
  } else if (type.starts_with("text/xml") || type.starts_with("application/xml")) {
    format = Format::Xml;
  } else {
    // The type is judged before the size, so an oversized body of an unsupported type gets the
    // 422.
    return error::Fail(error::Error::Http(422, "Unprocessable Entity"));
  }
  if (body.size() > kMaxBodyBytes) return error::Fail("request body over the size limit");

  // JSON and XML keys are record field names such as "PublishTime", form keys are form names such
  // as "publish_time".
  Collector collector(targets, format == Format::Json || format == Format::Xml ? MatchBy::FieldName
                                                                               : MatchBy::FormName);
  error::Result<void> read;
  switch (format) {
    case Format::Json: read = ReadJson(body, collector); break;
    case Format::UrlEncoded: read = ReadUrlEncoded(body, collector); break;
    case Format::Multipart: read = ReadMultipart(contentType, body, collector); break;
    case Format::Xml: read = ReadXml(body, collector); break;
  }
  if (!read) return read;
  // Conversion failures surface only here, since the collector counts them while the reader goes
  // on.
  return collector.Apply();
}

}  // namespace form
