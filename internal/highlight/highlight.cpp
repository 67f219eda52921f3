// Code to highlighted HTML through libt3highlight, line by line with its state carried over.
#include "internal/highlight/highlight.hpp"

#include <cstddef>
#include <map>
#include <mutex>
#include <optional>
#include <utility>

#include "internal/highlight/t3highlight.hpp"
#include "lib/text/ascii.hpp"
#include "lib/text/utf8.hpp"

namespace highlight {
namespace {

constexpr std::string_view kBlockOpen = "<pre><code class=\"";
constexpr std::string_view kBlockClose = "</code></pre>";
constexpr std::string_view kLanguagePrefix = "language-";
constexpr std::string_view kOwnSpan = "<span class=\"hl-";
constexpr std::string_view kSpanEnd = "</span>";

// What an author writes after a fence, mapped to the names the definitions answer to.
// Our own definitions are files of the language directory; the rest go to the library.
struct Alias {
  std::string_view written;
  std::string_view language;
};
constexpr Alias kAliases[] = {{"golang", "go"},     {"mysql", "sql"},  {"mariadb", "sql"},
                              {"js", "javascript"}, {"py", "python"},  {"cc", "cpp"},
                              {"cxx", "cpp"},       {"hpp", "cpp"},    {"h", "c"},
                              {"shell", "sh"},      {"bash", "sh"},    {"console", "sh"},
                              {"zsh", "sh"},        {"ini", "conf"},   {"makefile", "make"},
                              {"patch", "diff"},    {"md", "markdown"}};
constexpr std::string_view kOwnLanguages[] = {"go", "sql"};

// The index of a style in kStyles plus one; 0 for plain text and names we do not colour.
int MapStyle(void*, const char* name) {
  const std::string_view style(name);
  for (std::size_t i = 0; i < kStyles.size(); ++i) {
    if (kStyles[i] == style) return static_cast<int>(i) + 1;
  }
  return 0;
}

std::string_view StyleClass(int style) {
  if (style <= 0 || static_cast<std::size_t>(style) > kStyles.size()) return {};
  return kStyles[static_cast<std::size_t>(style) - 1];
}

void AppendEscaped(std::string& out, std::string_view text) {
  for (char c : text) {
    switch (c) {
      case '&': out += "&amp;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      case '"': out += "&quot;"; break;
      default: out.push_back(c);
    }
  }
}

// Writes runs of text, opening a span when the style changes and closing the last one.
class SpanWriter {
 public:
  explicit SpanWriter(std::string& out) : out_(out) {}
  ~SpanWriter() { Close(); }

  void Write(int style, std::string_view text) {
    if (text.empty()) return;
    const std::string_view name = StyleClass(style);
    if (name != open_) {
      Close();
      if (!name.empty()) out_.append(kOwnSpan).append(name).append("\">");
      open_ = name;
    }
    AppendEscaped(out_, text);
  }
  void Close() {
    if (!open_.empty()) out_.append(kSpanEnd);
    open_ = {};
  }

 private:
  std::string& out_;
  std::string_view open_;
};

// Appends `code` highlighted with `pattern`; false, with `out` as it was, when the
// library gives up on a line (it checks UTF-8 again itself).
bool AppendHighlighted(std::string& out, const t3_highlight_t& pattern, std::string_view code) {
  t3::Match match(t3_highlight_new_match(&pattern));
  if (!match) return false;
  const std::size_t before = out.size();
  SpanWriter writer(out);
  for (std::size_t lineStart = 0, line = 0;; ++line) {
    const std::size_t newline = code.find('\n', lineStart);
    const std::size_t lineEnd = newline == std::string_view::npos ? code.size() : newline;
    const std::string_view text = code.substr(lineStart, lineEnd - lineStart);
    if (line == 0) {
      t3_highlight_reset(match.get(), 0);
    } else {
      t3_highlight_next_line(match.get());
    }
    bool more = true;
    while (more) {
      more = t3_highlight_match(match.get(), text.data(), text.size());
      const std::size_t begin = t3_highlight_get_start(match.get());
      const std::size_t start = t3_highlight_get_match_start(match.get());
      const std::size_t end = t3_highlight_get_end(match.get());
      if (begin > start || start > end || end > text.size()) {
        writer.Close();
        out.resize(before);
        return false;
      }
      writer.Write(t3_highlight_get_begin_attr(match.get()), text.substr(begin, start - begin));
      writer.Write(t3_highlight_get_match_attr(match.get()), text.substr(start, end - start));
    }
    if (newline == std::string_view::npos) break;
    // Spans end with their line, so a line of the block reads on its own.
    writer.Close();
    out.push_back('\n');
    lineStart = newline + 1;
  }
  return true;
}

// The name a fence or class gives, lowered and through the aliases; empty when it holds
// anything a language name never does.
std::string LanguageName(std::string_view written) {
  std::string name(written);
  text::LowerInPlace(name);
  for (char c : name) {
    const bool allowed = (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '+' || c == '#' ||
                         c == '-' || c == '_';
    if (!allowed) return {};
  }
  for (const auto& alias : kAliases) {
    if (alias.written == name) return std::string(alias.language);
  }
  return name;
}

// One character reference at the start of `text` ("&lt;", "&#60;", "&#x3C;") appended
// decoded; its length, or 0 for one we do not read.
std::size_t AppendReference(std::string& out, std::string_view text) {
  static constexpr std::pair<std::string_view, std::string_view> kNamed[] = {
      {"&lt;", "<"}, {"&gt;", ">"}, {"&amp;", "&"}, {"&quot;", "\""}, {"&apos;", "'"}};
  for (const auto& [reference, character] : kNamed) {
    if (text.starts_with(reference)) {
      out.append(character);
      return reference.size();
    }
  }
  if (!text.starts_with("&#")) return 0;
  const bool hex = text.size() > 2 && (text[2] == 'x' || text[2] == 'X');
  std::size_t i = hex ? 3 : 2;
  unsigned long value = 0;
  const std::size_t first = i;
  for (; i < text.size() && i - first < 7; ++i) {
    const char c = text[i];
    int digit = -1;
    if (c >= '0' && c <= '9') digit = c - '0';
    if (hex && c >= 'a' && c <= 'f') digit = c - 'a' + 10;
    if (hex && c >= 'A' && c <= 'F') digit = c - 'A' + 10;
    if (digit < 0) break;
    value = value * (hex ? 16 : 10) + static_cast<unsigned long>(digit);
  }
  if (i == first || i >= text.size() || text[i] != ';') return 0;
  // NUL, surrogates and values past Unicode are not characters a block can show.
  if (value == 0 || value > 0x10FFFF || (value >= 0xD800 && value <= 0xDFFF)) return 0;
  text::AppendCodePoint(out, static_cast<text::CodePoint>(value));
  return i + 1;
}

// The text of a code block's HTML: references decoded, our own spans dropped. Nothing
// when it holds other markup or a reference we do not read, so the block stays as written.
std::optional<std::string> BlockText(std::string_view html) {
  std::string text;
  text.reserve(html.size());
  for (std::size_t i = 0; i < html.size();) {
    const std::string_view rest = html.substr(i);
    if (rest.front() == '<') {
      if (rest.starts_with(kSpanEnd)) {
        i += kSpanEnd.size();
        continue;
      }
      if (!rest.starts_with(kOwnSpan)) return std::nullopt;
      const std::size_t end = rest.find("\">");
      if (end == std::string_view::npos) return std::nullopt;
      i += end + 2;
      continue;
    }
    if (rest.front() == '&') {
      const std::size_t used = AppendReference(text, rest);
      if (used == 0) return std::nullopt;
      i += used;
      continue;
    }
    text.push_back(rest.front());
    ++i;
  }
  return text;
}

}  // namespace

struct Highlighter::Impl {
  std::string directory;
  mutable std::mutex mutex;
  // Loaded languages by name; a null pattern remembers a language that is not to be had.
  mutable std::map<std::string, t3::Pattern, std::less<>> patterns;

  const t3_highlight_t* Find(const std::string& name) const {
    std::lock_guard lock(mutex);
    auto found = patterns.find(name);
    if (found == patterns.end()) found = patterns.emplace(name, Load(name)).first;
    return found->second.get();
  }

  t3::Pattern Load(const std::string& name) const {
    t3_highlight_error_t error{};
    for (auto own : kOwnLanguages) {
      if (own == name) {
        const std::string path = directory + "/" + name + ".lang";
        return t3::Pattern(
            t3_highlight_load(path.c_str(), MapStyle, nullptr, T3_HIGHLIGHT_UTF8, &error));
      }
    }
    return t3::Pattern(t3_highlight_load_by_langname(
        name.c_str(), MapStyle, nullptr, T3_HIGHLIGHT_UTF8 | T3_HIGHLIGHT_USE_PATH, &error));
  }
};

Highlighter::Highlighter(std::string languageDirectory) : impl_(std::make_unique<Impl>()) {
  impl_->directory = std::move(languageDirectory);
}

Highlighter::~Highlighter() = default;

std::string Highlighter::Code(std::string_view language, std::string_view code) const {
  std::string out;
  out.reserve(code.size() + code.size() / 2);
  const std::string name = LanguageName(language);
  const t3_highlight_t* pattern = name.empty() ? nullptr : impl_->Find(name);
  if (pattern == nullptr || !text::IsValid(code) || !AppendHighlighted(out, *pattern, code)) {
    AppendEscaped(out, code);
  }
  return out;
}

std::string Highlighter::CodeBlocks(std::string_view html) const {
  std::string out;
  out.reserve(html.size());
  std::size_t done = 0;
  for (std::size_t open = html.find(kBlockOpen); open != std::string_view::npos;
       open = html.find(kBlockOpen, open + 1)) {
    const std::size_t classStart = open + kBlockOpen.size();
    const std::size_t classEnd = html.find('"', classStart);
    if (classEnd == std::string_view::npos) break;
    const std::string_view classes = html.substr(classStart, classEnd - classStart);
    if (!classes.starts_with(kLanguagePrefix) || classEnd + 1 >= html.size() ||
        html[classEnd + 1] != '>') {
      continue;
    }
    const std::size_t bodyStart = classEnd + 2;
    const std::size_t close = html.find(kBlockClose, bodyStart);
    if (close == std::string_view::npos) break;
    const std::string_view language =
        classes.substr(kLanguagePrefix.size(), classes.find(' ') - kLanguagePrefix.size());
    auto text = BlockText(html.substr(bodyStart, close - bodyStart));
    if (!text) continue;
    out.append(html.substr(done, bodyStart - done));
    out.append(Code(language, *text));
    done = close;
    open = close;
  }
  out.append(html.substr(done));
  return out;
}

namespace {

std::string& DefaultFolder() {
  static std::string folder(kDefaultFolder);
  return folder;
}

}  // namespace

void SetDefaultFolder(std::string folder) { DefaultFolder() = std::move(folder); }

const Highlighter& Default() {
  static const Highlighter highlighter(DefaultFolder());
  return highlighter;
}

}  // namespace highlight
