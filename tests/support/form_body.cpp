/*
 * Builds URL-encoded form bodies in layers: Article gathers the fields, Form joins them, and
 * PercentEncode escapes each name and value.
 */
#include "tests/support/form_body.hpp"

#include <cctype>

namespace testsupport {

std::string PercentEncode(std::string_view text) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  // Unsigned, because a negative char would be invalid for isalnum and would index before kHex.
  for (unsigned char c : text) {
    if (std::isalnum(c) || c == '-' || c == '_' || c == '.' || c == '~') {
      out += static_cast<char>(c);
    } else {
      out += '%';
      // High half first: a space (0x20) becomes %20, not "+".
      out += kHex[c >> 4];
      out += kHex[c & 15];
    }
  }
  return out;
}

std::string Form(const FormFields& fields) {
  std::string body;
  for (const auto& [key, value] : fields) {
    if (!body.empty()) body += '&';
    body += PercentEncode(key) + "=" + PercentEncode(value);
  }
  return body;
}

std::string Article(const std::string& url, const FormFields& extra) {
  FormFields fields{{"title", "Статья " + url},
                    {"url", url},
                    {"text", "<p>Текст</p>"},
                    {"image", "/img/a.png"},
                    {"publish_time", "2030-01-02"}};
  // Appended, not merged: an extra "title" is sent as a second title after the default one.
  fields.insert(fields.end(), extra.begin(), extra.end());
  return Form(fields);
}

}  // namespace testsupport
