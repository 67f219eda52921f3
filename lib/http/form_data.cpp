#include "lib/http/form_data.hpp"

#include <cctype>

#include "lib/http/request_state.hpp"

namespace http {
namespace {

int HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

std::string_view Trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
  return s;
}

// The value of parameter `key` in a header value like `form-data; name="x"`;
// quoted values may contain ";" and backslash escapes.
std::optional<std::string> HeaderParameter(std::string_view value, std::string_view key) {
  std::size_t i = value.find(';');
  while (i != std::string_view::npos && i < value.size()) {
    ++i;
    std::size_t eq = value.find_first_of("=;", i);
    if (eq == std::string_view::npos) return std::nullopt;
    if (value[eq] == ';') {
      i = eq;
      continue;
    }
    std::string_view k = Trim(value.substr(i, eq - i));
    std::size_t j = eq + 1;
    while (j < value.size() && (value[j] == ' ' || value[j] == '\t')) ++j;
    std::string v;
    if (j < value.size() && value[j] == '"') {
      for (++j; j < value.size() && value[j] != '"'; ++j) {
        if (value[j] == '\\' && j + 1 < value.size()) ++j;
        v += value[j];
      }
      j = value.find(';', j);
    } else {
      std::size_t end = value.find(';', j);
      v = std::string(Trim(value.substr(j, end == std::string_view::npos ? end : end - j)));
      j = end;
    }
    if (EqualsIgnoreCase(k, key)) return v;
    i = j;
  }
  return std::nullopt;
}

}  // namespace

std::string DecodeFormComponent(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    char c = text[i];
    if (c == '+') {
      out += ' ';
    } else if (c == '%' && i + 2 < text.size() && HexDigit(text[i + 1]) >= 0 &&
               HexDigit(text[i + 2]) >= 0) {
      out += static_cast<char>(HexDigit(text[i + 1]) * 16 + HexDigit(text[i + 2]));
      i += 2;
    } else {
      out += c;
    }
  }
  return out;
}

std::optional<std::string> FindUrlEncodedValue(std::string_view text, std::string_view name) {
  while (!text.empty()) {
    std::size_t amp = text.find('&');
    std::string_view pair = text.substr(0, amp);
    text = amp == std::string_view::npos ? std::string_view() : text.substr(amp + 1);
    if (pair.empty()) continue;
    std::size_t eq = pair.find('=');
    std::string_view rawName = pair.substr(0, eq);
    std::string_view rawValue = eq == std::string_view::npos ? std::string_view() : pair.substr(eq + 1);
    if (rawValue.empty()) continue;
    if (DecodeFormComponent(rawName) != name) continue;
    std::string value = DecodeFormComponent(rawValue);
    if (!value.empty()) return value;
  }
  return std::nullopt;
}

std::string MediaType(std::string_view contentType) {
  std::string out(Trim(contentType.substr(0, contentType.find(';'))));
  for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

std::string_view MultipartBoundary(std::string_view contentType) {
  // The boundary must outlive the call, so it is cut from the header itself
  // (quotes stripped, no escapes: boundaries may not contain them).
  std::size_t pos = 0;
  while ((pos = contentType.find(';', pos)) != std::string_view::npos) {
    std::string_view rest = Trim(contentType.substr(pos + 1));
    pos += 1;
    if (rest.size() < 9 || !EqualsIgnoreCase(rest.substr(0, 8), "boundary")) continue;
    std::string_view v = Trim(rest.substr(8));
    if (v.empty() || v.front() != '=') continue;
    v = Trim(v.substr(1));
    if (!v.empty() && v.front() == '"') {
      std::size_t close = v.find('"', 1);
      return close == std::string_view::npos ? std::string_view() : v.substr(1, close - 1);
    }
    return Trim(v.substr(0, v.find(';')));
  }
  return {};
}

std::optional<std::string> FindMultipartValue(std::string_view body, std::string_view boundary,
                                              std::string_view name) {
  if (boundary.empty()) return std::nullopt;
  std::string delimiter = "--";
  delimiter += boundary;
  std::size_t pos = body.find(delimiter);
  while (pos != std::string_view::npos) {
    pos += delimiter.size();
    if (body.substr(pos, 2) == "--") return std::nullopt;  // closing delimiter
    std::size_t lineEnd = body.find("\r\n", pos);
    if (lineEnd == std::string_view::npos) return std::nullopt;
    std::size_t headersEnd = body.find("\r\n\r\n", lineEnd);
    if (headersEnd == std::string_view::npos) return std::nullopt;
    std::string_view headers = body.substr(lineEnd + 2, headersEnd + 2 - (lineEnd + 2));
    std::size_t contentStart = headersEnd + 4;
    std::string closing = "\r\n" + delimiter;
    std::size_t contentEnd = body.find(closing, contentStart);
    if (contentEnd == std::string_view::npos) return std::nullopt;
    std::string_view content = body.substr(contentStart, contentEnd - contentStart);

    std::optional<std::string> partName;
    bool isFile = false;
    while (!headers.empty()) {
      std::size_t eol = headers.find("\r\n");
      std::string_view line = headers.substr(0, eol);
      headers = eol == std::string_view::npos ? std::string_view() : headers.substr(eol + 2);
      std::size_t colon = line.find(':');
      if (colon == std::string_view::npos) continue;
      if (!EqualsIgnoreCase(Trim(line.substr(0, colon)), "content-disposition")) continue;
      std::string_view value = line.substr(colon + 1);
      partName = HeaderParameter(value, "name");
      isFile = HeaderParameter(value, "filename").has_value();
    }
    if (partName && !isFile && *partName == name && !content.empty()) return std::string(content);
    pos = contentEnd + 2;
  }
  return std::nullopt;
}

}  // namespace http
