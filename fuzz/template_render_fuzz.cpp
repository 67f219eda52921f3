// Fuzzes the escaping of inserted values: the input is the value, rendered at
// each kind of place a template can put it. The oracle reads the inserted
// text back as a browser would and checks that it cannot leave its place
// (no raw markup, quote or line end where one would end it; no script URL)
// and, where the escaping is reversible, that it decodes to the value.
#include <cctype>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include <boost/json/parse.hpp>
#include <boost/json/value.hpp>

#include "fuzz/check.hpp"
#include "fuzz/decode.hpp"
#include "lib/view/engine.hpp"
#include "lib/view/template_dir_testing.hpp"

namespace {

using fuzzing::Check;

// Selects the check that CheckPlace runs on the inserted text. The switch there has no default, so
// a new enumerator without a case would go unchecked.
enum class Oracle {
  Text,         // element content, title, quoted attribute values
  Unquoted,     // unquoted attribute value
  Url,          // start of a URL, in a quoted attribute
  UnquotedUrl,  // start of a URL, in an unquoted attribute
  Query,        // URL query, in a quoted attribute
  JsValue,      // script code: a JSON literal of the value
  JsValueAttr,  // script code in an event-handler attribute
  JsString,     // inside a script string literal
  Css,          // CSS code: a plain value or "blocked"
  CssAttr,      // CSS code in a style attribute
  CssString,    // inside a CSS string
  CssUrl,       // inside url(...) in a style element
};

// The template is before, insertion and after joined together. The outer two must hold no template
// syntax, because the output is expected to begin and end with them exactly. The name becomes the
// file name and the name to render, and CheckJsValue also compares it to tell lists and maps from
// plain strings.
struct Place {
  std::string_view name;
  std::string_view before;
  std::string_view insertion;
  std::string_view after;
  Oracle oracle;
};

// Names must be unique, since two equal ones would overwrite each other's file. The places with
// noescape in an attribute, a title or a script use the same oracle as their plain counterparts:
// marking a value as trusted HTML must not let it end those places.
constexpr Place kPlaces[] = {
    {"text", "<p>", "{{ v }}", "</p>", Oracle::Text},
    {"title", "<title>", "{{ v }}", "</title>", Oracle::Text},
    {"textarea", "<textarea>", "{{ v }}", "</textarea>", Oracle::Text},
    {"attr_double", "<a title=\"", "{{ v }}", "\">x</a>", Oracle::Text},
    {"attr_single", "<a title='", "{{ v }}", "'>x</a>", Oracle::Text},
    {"attr_trusted", "<a title=\"", "{{ noescape(v) }}", "\">x</a>", Oracle::Text},
    {"title_trusted", "<title>", "{{ noescape(v) }}", "</title>", Oracle::Text},
    {"attr_unquoted", "<a title=", "{{ v }}", ">x</a>", Oracle::Unquoted},
    {"href", "<a href=\"", "{{ v }}", "\">x</a>", Oracle::Url},
    {"src_single", "<img src='", "{{ v }}", "'>", Oracle::Url},
    {"href_unquoted", "<a href=", "{{ v }}", ">x</a>", Oracle::UnquotedUrl},
    {"href_query", "<a href=\"/find?q=", "{{ v }}", "\">x</a>", Oracle::Query},
    {"script_value", "<script>var x = ", "{{ v }}", ";</script>", Oracle::JsValue},
    {"script_list", "<script>var x = ", "{{ l }}", ";</script>", Oracle::JsValue},
    {"script_map", "<script>var x = ", "{{ m }}", ";</script>", Oracle::JsValue},
    {"script_trusted", "<script>var x = ", "{{ noescape(v) }}", ";</script>", Oracle::JsValue},
    {"onclick", "<button onclick=\"f(", "{{ v }}", ")\">x</button>", Oracle::JsValueAttr},
    {"onclick_list", "<button onclick='f(", "{{ l }}", ")'>x</button>", Oracle::JsValueAttr},
    {"script_double", "<script>var x = \"", "{{ v }}", "\";</script>", Oracle::JsString},
    {"script_single", "<script>var x = '", "{{ v }}", "';</script>", Oracle::JsString},
    {"style_attr", "<p style=\"color: ", "{{ v }}", "\">x</p>", Oracle::CssAttr},
    {"style", "<style>p { color: ", "{{ v }}", " }</style>", Oracle::Css},
    {"style_string", "<style>p { font-family: \"", "{{ v }}", "\" }</style>", Oracle::CssString},
    {"style_url", "<style>p { background: url(", "{{ v }}", ") }</style>", Oracle::CssUrl},
};

constexpr std::string_view kReplacement = "\xEF\xBF\xBD";

// The value as HTML escaping keeps it: NUL becomes U+FFFD.
std::string HtmlKept(std::string_view s) {
  // Other bytes stay, even invalid UTF-8, so the oracles can compare byte for byte.
  std::string out;
  for (char c : s) {
    if (c == '\0') {
      out += kReplacement;
    } else {
      out += c;
    }
  }
  return out;
}

bool HasAny(std::string_view text, std::string_view bytes) {
  return text.find_first_of(bytes) != std::string_view::npos;
}

// ASCII only, so in CheckUrl a raw byte above 0x7F fails and has to arrive percent-encoded.
bool IsUnreserved(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
         c == '.' || c == '_' || c == '~';
}

// Folds only the first argument; the second must already be lower case.
bool LowerEquals(std::string_view a, std::string_view lower) {
  if (a.size() != lower.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    char c = a[i];
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    if (c != lower[i]) return false;
  }
  return true;
}

// A URL as written: only URL characters, and a scheme only when it is a web or mail one.
void CheckUrl(std::string_view url, std::string_view allowed) {
  // This is what stands in for a refused URL. It has to be let through first, because its own
  // scheme would fail the scheme check below.
  if (url == "about:invalid#blocked") return;
  for (char c : url) {
    Check(IsUnreserved(c) || allowed.find(c) != std::string_view::npos,
          "a URL carries only URL characters");
  }
  // A colon ends a scheme only when it comes before any slash, question mark or hash. "/a:b" stops
  // at the slash and has no scheme, while "javascript:x" stops at the colon and fails. ":x" gives
  // an empty scheme and fails as well.
  const std::size_t end = url.find_first_of(":/?#");
  if (end != std::string_view::npos && url[end] == ':') {
    const std::string_view scheme = url.substr(0, end);
    Check(LowerEquals(scheme, "http") || LowerEquals(scheme, "https") ||
              LowerEquals(scheme, "mailto"),
          "no URL scheme but http, https and mailto comes from a value");
  }
}

// The inside of a JavaScript string: nothing ends it, every escape is complete.
void CheckJsStringBody(std::string_view body) {
  for (std::size_t i = 0; i < body.size(); ++i) {
    // Unsigned, so that bytes of UTF-8 characters compare as 0x80 and above and do not look like
    // control characters.
    const auto c = static_cast<unsigned char>(body[i]);
    Check(c >= 0x20 && c != 0x7f, "no raw control character in a script string");
    Check(!HasAny(std::string_view(&body[i], 1), "\"'`<>&"),
          "no raw quote or markup in a script string");
    // U+2028 and U+2029 are E2 80 A8 and E2 80 A9 in UTF-8. JavaScript counts them as line
    // terminators, and older engines end a string literal there.
    if (c == 0xE2 && i + 2 < body.size() && body[i + 1] == '\x80') {
      Check(body[i + 2] != '\xA8' && body[i + 2] != '\xA9',
            "no raw U+2028 or U+2029 in a script string");
    }
    if (c != '\\') continue;
    // A lone backslash at the end would escape the closing quote that the template writes next,
    // and the string would run on into the code.
    Check(i + 1 < body.size(), "no escape cut off at the end");
    const char next = body[i + 1];
    if (next == 'u') {
      Check(i + 5 < body.size(), "a \\u escape has four hex digits");
      for (std::size_t j = i + 2; j < i + 6; ++j) {
        Check(std::isxdigit(static_cast<unsigned char>(body[j])) != 0,
              "a \\u escape has four hex digits");
      }
      i += 5;
    } else {
      Check(next == '\\' || next == 'n' || next == 'r' || next == 't', "a known escape");
      // Skips the escaped character, so the second backslash of a pair is not taken for the start
      // of another escape.
      i += 1;
    }
  }
}

// A JSON literal that stays one token, and for UTF-8 data means the value itself.
void CheckJsValue(std::string_view written, const std::string& value, std::string_view placeName) {
  // Double quotes are left out of the set because the JSON literal needs them.
  Check(!HasAny(written, "<>&'`"), "no raw markup or quote other than JSON's own in script code");
  boost::system::error_code ec;
  const boost::json::value parsed = boost::json::parse(written, ec);
  if (!fuzzing::IsUtf8(value)) {
    // Boost.JSON refuses invalid UTF-8; the string must still be one string token.
    if (placeName == "script_value" || placeName == "onclick" || placeName == "script_trusted") {
      Check(written.size() >= 2 && written.front() == '"' && written.back() == '"',
            "one string literal");
      CheckJsStringBody(written.substr(1, written.size() - 2));
    }
    // For lists and maps with invalid UTF-8, the markup check above is the only one made.
    return;
  }
  Check(!ec, "the inserted value is a JSON literal");
  if (placeName == "script_list" || placeName == "onclick_list") {
    // Must match the list "l" built in LLVMFuzzerTestOneInput, whose last element, a default
    // view::Value, has to be written as null.
    const boost::json::value expected = {value, 7, true, nullptr};
    Check(parsed == expected, "the list reads back as it was");
  } else if (placeName == "script_map") {
    // The input is both the key and the value of the single member, so escaping is tested in both
    // positions.
    Check(parsed.is_object() && parsed.as_object().size() == 1 &&
              parsed.as_object().contains(value) &&
              parsed.as_object().at(value) == boost::json::value(value),
          "the map reads back as it was");
  } else {
    Check(parsed.is_string() && parsed.as_string() == value, "the string reads back as it was");
  }
}

// The reference for what CSS code may take from a value: "#fff" is plain, while "red;" is not
// because of the semicolon. An empty value is plain, so it has to come out empty.
bool IsCssPlain(std::string_view s) {
  for (char c : s) {
    const bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                    c == '#' || c == '%' || c == '.' || c == '-' || c == '_' || c == ' ' ||
                    c == ',';
    if (!ok) return false;
  }
  return true;
}

// Undoes the escaping and fails on anything but plain characters and complete escapes. In "\22 a"
// the digits give 0x22, a double quote, the space closes the escape, and "a" is copied.
std::string DecodeCssString(std::string_view written) {
  std::string out;
  for (std::size_t i = 0; i < written.size(); ++i) {
    const auto c = static_cast<unsigned char>(written[i]);
    if (c != '\\') {
      const bool plain = std::isalnum(c) != 0 || c == ' ' || c == '.' || c == ',' || c == '-' ||
                         c == '_' || c >= 0x80;
      Check(plain, "only plain characters and escapes in a CSS string");
      out += written[i];
      continue;
    }
    unsigned code = 0;
    std::size_t j = i + 1;
    // Reads at most two digits, so the code fits in one byte.
    for (; j < written.size() && j < i + 3 && std::isxdigit(static_cast<unsigned char>(written[j]));
         ++j) {
      const char d = written[j];
      // Setting bit 0x20 lowers A-F: "C" becomes "c", which gives 12.
      code = code * 16 + static_cast<unsigned>(d <= '9' ? d - '0' : (d | 0x20) - 'a' + 10);
    }
    // CSS lets an escape take further hex digits, so without the space a following "a" would be
    // read as part of the number.
    Check(j > i + 1 && j < written.size() && written[j] == ' ',
          "a CSS escape is hex digits and a space");
    out += static_cast<char>(code);
    // Leaves the index on the closing space, and the loop's step moves past it.
    i = j;
  }
  return out;
}

// Raw text is checked for characters that would end the place before references are decoded, the
// order in which a browser works. Only the two plain HTML cases compare with the NUL-replaced
// copy; URLs and CSS strings can carry a NUL as an escape and must give back the value itself.
void CheckPlace(const Place& place, std::string_view written, const std::string& value) {
  const fuzzing::CheckScope scope(place.name);
  const std::string kept = HtmlKept(value);
  switch (place.oracle) {
    case Oracle::Text: {
      Check(!HasAny(written, "<>\"'"), "no raw markup or quote in text or a quoted value");
      const auto decoded = fuzzing::DecodeHtmlReferences(written);
      Check(decoded && *decoded == kept, "the text reads back as it was");
      return;
    }
    case Oracle::Unquoted: {
      // Handled before the character check, which would refuse these two quotes. They are needed
      // because an unquoted attribute with nothing after its equals sign would take whatever
      // follows as its value.
      if (value.empty()) {
        Check(written == "\"\"", "an empty unquoted value is written as \"\"");
        return;
      }
      // The length is given because a view made from the literal alone would stop at the NUL and
      // not search for it.
      Check(!HasAny(written, std::string_view("<>\"'`= \t\n\f\r\0", 13)),
            "nothing in an unquoted value can end it");
      const auto decoded = fuzzing::DecodeHtmlReferences(written);
      Check(decoded && *decoded == kept, "the value reads back as it was");
      return;
    }
    case Oracle::Url:
    case Oracle::UnquotedUrl: {
      const bool unquoted = place.oracle == Oracle::UnquotedUrl;
      if (unquoted && value.empty()) {
        Check(written == "\"\"", "an empty unquoted value is written as \"\"");
        return;
      }
      // White space, the equals sign and the backtick matter only without quotes, so a quoted URL
      // may hold them as far as CheckUrl allows.
      Check(!HasAny(written, unquoted ? std::string_view("<>\"'`= \t\n\f\r") : "<>\"'"),
            "nothing in a URL can end its attribute");
      const auto decoded = fuzzing::DecodeHtmlReferences(written);
      Check(decoded.has_value(), "every & in a URL attribute is a reference");
      CheckUrl(*decoded, "!#$&'()*+,/:;=?@[]%");
      // A blocked URL no longer holds the value. A value with a percent sign is ambiguous: "%41"
      // written as it stands would decode to "A", so it is not compared.
      if (*decoded != "about:invalid#blocked" && value.find('%') == std::string::npos) {
        Check(fuzzing::DecodePercent(*decoded) == value, "the URL decodes to the value");
      }
      return;
    }
    case Oracle::Query: {
      const auto decoded = fuzzing::DecodeHtmlReferences(written);
      Check(decoded.has_value(), "every & in a URL attribute is a reference");
      // Only the percent sign is allowed beside unreserved characters, so an ampersand, equals
      // sign or hash from the value cannot start another parameter or a fragment.
      CheckUrl(*decoded, "%");
      // Unlike a whole URL, this holds for percent signs too: "%41" has to be written as "%2541".
      Check(fuzzing::DecodePercent(*decoded) == value, "a query value decodes to the value");
      return;
    }
    case Oracle::JsValue: return CheckJsValue(written, value, place.name);
    // The browser decodes references before it runs the handler, so the JSON check applies to the
    // decoded text, while the raw text may not even hold JSON's own double quotes.
    case Oracle::JsValueAttr: {
      Check(!HasAny(written, "<>\"'"), "no raw markup or quote in an attribute");
      const auto decoded = fuzzing::DecodeHtmlReferences(written);
      Check(decoded.has_value(), "every & in an attribute is a reference");
      return CheckJsValue(*decoded, value, place.name);
    }
    case Oracle::JsString: return CheckJsStringBody(written);
    case Oracle::CssAttr:
    case Oracle::Css: {
      // References are decoded in a style attribute but not in a style element, whose text is
      // taken as it stands.
      const auto decoded = place.oracle == Oracle::CssAttr ? fuzzing::DecodeHtmlReferences(written)
                                                           : std::optional<std::string>(written);
      Check(decoded.has_value(), "every & in an attribute is a reference");
      if (IsCssPlain(value)) {
        Check(*decoded == value, "a plain CSS value passes unchanged");
      } else {
        Check(*decoded == "blocked", "any other CSS value is blocked");
      }
      return;
    }
    case Oracle::CssString:
      Check(DecodeCssString(written) == value, "the CSS string reads back as it was");
      return;
    case Oracle::CssUrl:
      // Quotes, parentheses and white space are missing from the set, since they would end or
      // break an unquoted url(...).
      CheckUrl(written, "!#$&*+,/:;=?@%");
      if (written != "about:invalid#blocked" && value.find('%') == std::string::npos) {
        Check(fuzzing::DecodePercent(written) == value, "the URL decodes to the value");
      }
      return;
  }
}

// One template per place, loaded once; kept for the whole run.
const view::Engine& TheEngine() {
  static view::testing::TemplateDir directory;
  static const view::Engine* engine = [] {
    for (const Place& place : kPlaces) {
      // The file is named after the place, so the fuzz loop can render it by that name.
      directory.Write(
          std::string(place.name) + ".html",
          std::string(place.before) + std::string(place.insertion) + std::string(place.after));
    }
    auto* made = new view::Engine(directory.String(), ".html");
    made->AddTrustedHtmlFunc("noescape");
    const auto load = made->Load();
    // The argument is evaluated even when the check passes, so the error is read only if loading
    // failed.
    Check(load.has_value(), load ? "" : load.error().Message());
    return made;
  }();
  return *engine;
}

}  // namespace

// libFuzzer calls this once before the first input, so a place whose template does not load stops
// the run at once, whatever the input.
extern "C" int LLVMFuzzerInitialize(int*, char***) {
  TheEngine();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const view::Engine& engine = TheEngine();
  const std::string value(reinterpret_cast<const char*>(data), size);
  // The same bytes go in as a plain value, as a list element and as a map's key and value.
  // CheckJsValue repeats the shape of the list and the map, so changes belong in both.
  const view::ViewData viewData = view::MakeViewData(view::Map{
      {"v", value},
      {"l", view::List{value, 7, true, view::Value()}},
      {"m", view::Map{{value, value}}},
  });
  std::string out;
  for (const Place& place : kPlaces) {
    out.clear();
    const auto rendered = engine.Render(out, place.name, viewData, "");
    Check(rendered.has_value(), "every place renders");
    // The size test rules out an overlap. For attr_double the parts are 10 and 7 characters long,
    // and a 16-character output could begin and end correctly by sharing one quote. The
    // subtraction below would then wrap round.
    Check(out.starts_with(place.before) && out.ends_with(place.after) &&
              out.size() >= place.before.size() + place.after.size(),
          "the template's own text is written unchanged around the value");
    const std::string_view written = std::string_view(out).substr(
        place.before.size(), out.size() - place.before.size() - place.after.size());
    CheckPlace(place, written, value);
  }
  return 0;
}
