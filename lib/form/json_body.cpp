/*
 * Parses a body with Boost.JSON and hands each member that names a field to the collector.
 * ReadJson itself fails when the text does not parse or its top level is not an object. A value of
 * the wrong shape is reported through collector.Fail under its key, and the loop goes on with the
 * next member. The kind of the target field decides which shapes Post accepts.
 */
#include "lib/form/json_body.hpp"

#include <string>
#include <vector>

#include <boost/json/parse.hpp>
#include <boost/json/value.hpp>

namespace form {
namespace {

// The article is part of the text because callers paste it into messages, such as "expected an
// object, got an array".
const char* ShapeName(const boost::json::value& v) {
  switch (v.kind()) {
    case boost::json::kind::null: return "null";
    case boost::json::kind::bool_: return "a boolean";
    case boost::json::kind::int64:
    case boost::json::kind::uint64:
    case boost::json::kind::double_: return "a number";
    case boost::json::kind::string: return "a string";
    case boost::json::kind::array: return "an array";
    case boost::json::kind::object: return "an object";
  }
  return "a value";
}

std::string Text(const boost::json::string& s) { return std::string(s.data(), s.size()); }

void Post(Collector& collector, std::size_t target, Kind kind, std::string_view key,
          const boost::json::value& v) {
  // Tested before the kind, so null is neither a post nor a failure for any field.
  if (v.is_null()) return;
  switch (kind) {
    case Kind::Text:
      if (v.is_string()) return collector.PostText(target, key, Text(v.get_string()));
      break;
    case Kind::Flag:
      if (v.is_bool()) return collector.PostFlag(target, v.get_bool());
      // A string given for a flag goes on as text, which leaves its reading to the collector.
      if (v.is_string()) return collector.PostText(target, key, Text(v.get_string()));
      break;
    case Kind::TextList:
      if (v.is_array()) {
        // Gathered here first, so that one bad element posts nothing: ["a",1] fails with "list
        // element is a number" and "a" is dropped too.
        std::vector<std::string> values;
        values.reserve(v.get_array().size());
        for (const boost::json::value& element : v.get_array()) {
          if (!element.is_string()) {
            return collector.Fail(key, std::string("list element is ") + ShapeName(element));
          }
          values.push_back(Text(element.get_string()));
        }
        return collector.PostList(target, std::move(values));
      }
      break;
  }
  collector.Fail(key, std::string("unexpected ") + ShapeName(v));
}

}  // namespace

error::Result<void> ReadJson(std::string_view body, Collector& collector) {
  boost::json::parse_options options;
  options.max_depth = kMaxJsonDepth;
  // Without this the parser would reject the whole body for one malformed byte in a string.
  options.allow_invalid_utf8 = true;
  boost::system::error_code ec;
  boost::json::value document = boost::json::parse(body, ec, {}, options);
  if (ec) return error::Fail("reading the JSON body: " + ec.message());
  if (!document.is_object()) {
    return error::Fail(std::string("reading the JSON body: expected an object, got ") +
                       ShapeName(document));
  }
  for (const auto& [key, value] : document.get_object()) {
    std::optional<std::size_t> target = collector.Find(key);
    if (target) Post(collector, *target, collector.KindOf(*target), key, value);
  }
  return {};
}

}  // namespace form
