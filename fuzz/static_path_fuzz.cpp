// Fuzzes the request path of the static-file step: the normaliser against a
// plain reference (decode once, then a stack of segments), and the real file
// server over a small tree whose siblings hold files that must never be
// served, whatever the path says.
#include <stdlib.h>

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "fuzz/check.hpp"
#include "lib/http/detail/request_state.hpp"
#include "lib/http/static/path.hpp"
#include "lib/http/static/static.hpp"
#include "lib/http/testing.hpp"

namespace {

namespace fs = std::filesystem;
using fuzzing::Check;

// Files outside the root all carry this text.
constexpr std::string_view kOutside = "OUTSIDE-THE-ROOT";

int Hex(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// The contract the obvious way; empty when the decoded path holds a NUL.
std::optional<std::string> ReferenceNormalise(std::string_view raw) {
  std::string decoded;
  for (std::size_t i = 0; i < raw.size(); ++i) {
    if (raw[i] == '%' && i + 2 < raw.size() && Hex(raw[i + 1]) >= 0 && Hex(raw[i + 2]) >= 0) {
      decoded += static_cast<char>(Hex(raw[i + 1]) * 16 + Hex(raw[i + 2]));
      i += 2;
    } else {
      decoded += raw[i];
    }
  }
  if (decoded.find('\0') != std::string::npos) return std::nullopt;
  std::vector<std::string> segments;
  std::string segment;
  auto close = [&] {
    if (segment == "..") {
      if (!segments.empty()) segments.pop_back();
    } else if (!segment.empty() && segment != ".") {
      segments.push_back(segment);
    }
    segment.clear();
  };
  for (char c : decoded) {
    if (c == '/' || c == '\\') {
      close();
    } else {
      segment += c;
    }
  }
  close();
  std::string out;
  for (const std::string& s : segments) out += "/" + s;
  return out.empty() ? "/" : out;
}

struct Tree {
  fs::path parent;
  fs::path root;
};

void WriteFile(const fs::path& path, std::string_view text) {
  fs::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary) << text;
}

const Tree& TheTree() {
  static const Tree tree = [] {
    std::string pattern = (fs::temp_directory_path() / "fuzz-static-XXXXXX").string();
    Check(mkdtemp(pattern.data()) != nullptr, "a temporary directory");
    Tree t{pattern, fs::path(pattern) / "web"};
    WriteFile(t.root / "index.html", "root index");
    WriteFile(t.root / "css" / "site.css", "body{}");
    WriteFile(t.root / "a b" / "index.html", "spaced index");
    WriteFile(t.parent / "secret.txt", kOutside);
    // A sibling whose name starts with the root's: a prefix test of paths would let it through.
    WriteFile(t.parent / "web-private" / "key.txt", kOutside);
    WriteFile(t.parent / "index.html", kOutside);
    std::atexit([] {
      std::error_code ignored;
      fs::remove_all(TheTree().parent, ignored);
    });
    return t;
  }();
  return tree;
}

// What the file server may answer for a normalised path: the file's content, or nothing.
std::optional<std::string> ExpectedContent(const std::string& normalised) {
  fs::path path = TheTree().root;
  path += normalised;
  std::error_code ec;
  if (fs::is_directory(path, ec)) path /= "index.html";
  if (!fs::is_regular_file(path, ec)) return std::nullopt;
  std::ifstream in(path, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view raw(reinterpret_cast<const char*>(data), size);

  std::string out = "left over from an earlier request";
  const bool ok = http::static_files::NormaliseRequestPath(raw, out);
  const std::optional<std::string> expected = ReferenceNormalise(raw);
  Check(ok == expected.has_value(), "refused exactly when the decoded path holds a NUL");
  if (ok) {
    Check(out == *expected, "normalised as the reference does");
    Check(out.front() == '/', "begins with a slash");
    Check(out.find('\\') == std::string::npos, "no backslash is left");
    Check(out.find("//") == std::string::npos, "no empty segment");
    Check(out == "/" || out.back() != '/', "no trailing slash");
    const std::string padded = out + "/";
    Check(padded.find("/./") == std::string::npos && padded.find("/../") == std::string::npos,
          "no dot segment is left, so nothing climbs above the root");
  }

  // The path of a request target never holds "?".
  const std::string_view path = raw.substr(0, raw.find('?'));
  static const http::static_files::FileServer server(TheTree().root.string());
  http::testing::FakeExchange exchange(http::Method::Get, path);
  const auto flow = server.Serve(exchange.Context());
  Check(flow.has_value(), "reading the tree never fails");
  Check(exchange.Body().find(kOutside) == std::string_view::npos,
        "nothing outside the root is ever served");
  const std::optional<std::string> normalised = ReferenceNormalise(path);
  if (!normalised) {
    Check(*flow == http::Flow::Stop && exchange.Status() == 400, "a NUL byte gets 400");
    return 0;
  }
  const std::optional<std::string> content = ExpectedContent(*normalised);
  if (content) {
    Check(*flow == http::Flow::Stop && exchange.Status() == 200 && exchange.Body() == *content,
          "a file below the root is served whole");
  } else {
    Check(*flow == http::Flow::Next && exchange.Body().empty(),
          "anything else passes on untouched");
  }
  return 0;
}
