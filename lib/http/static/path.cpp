// Request path decoding and normalisation for the static-file step.
#include "lib/http/static/path.hpp"

#include <cstring>

#include "lib/text/ascii.hpp"

namespace http::static_files {
namespace {

// Decodes into `out` behind a leading "/", with "\" already turned into "/".
// Returns false on a NUL byte.
bool Decode(std::string_view raw, std::string& out) {
  out.clear();
  out.reserve(raw.size() + 1);
  out.push_back('/');
  for (std::size_t i = 0; i < raw.size(); ++i) {
    char c = raw[i];
    if (const int byte = text::PercentByte(raw, i); byte >= 0) {
      c = static_cast<char>(byte);
      i += 2;
    }
    if (c == '\0') return false;
    out.push_back(c == '\\' ? '/' : c);
  }
  return true;
}

// Whether `raw` is normal already: it begins with "/", holds no escape, no
// backslash, no NUL and no empty, "." or ".." segment, and no trailing slash.
// Most request paths are, and are then copied as they are.
bool AlreadyNormal(std::string_view raw) noexcept {
  if (raw.size() < 2 || raw.front() != '/' || raw.back() == '/') return false;
  char previous = '\0';
  for (const char c : raw) {
    if (c == '%' || c == '\\' || c == '\0' || (previous == '/' && (c == '/' || c == '.'))) {
      return false;
    }
    previous = c;
  }
  return true;
}

}  // namespace

bool NormaliseRequestPath(std::string_view raw, std::string& out) {
  if (AlreadyNormal(raw)) {
    out.assign(raw);
    return true;
  }
  if (!Decode(raw, out)) return false;

  // Rewrites the segments in place. Every segment is preceded by at least one
  // "/" in the decoded text, so the write position never passes the read one.
  const std::size_t n = out.size();
  std::size_t write = 0;
  std::size_t read = 0;
  while (read < n) {
    if (out[read] == '/') {
      ++read;
      continue;
    }
    std::size_t end = out.find('/', read);
    if (end == std::string::npos) end = n;
    const std::size_t length = end - read;
    if (length == 1 && out[read] == '.') {
      // "." names the directory itself.
    } else if (length == 2 && out[read] == '.' && out[read + 1] == '.') {
      // Drops the last written "/segment"; at the root there is nothing to drop.
      while (write > 0 && out[write - 1] != '/') --write;
      if (write > 0) --write;
    } else {
      out[write++] = '/';
      std::memmove(out.data() + write, out.data() + read, length);
      write += length;
    }
    read = end;
  }
  out.resize(write);
  if (out.empty()) out.push_back('/');
  return true;
}

}  // namespace http::static_files
