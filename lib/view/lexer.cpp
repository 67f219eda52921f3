// The template lexer: finds tags, skips quoted strings inside them, applies trims.
#include "lib/view/lexer.hpp"

#include <algorithm>

namespace view::detail {
namespace {

// Cuts template source into text, output and statement segments in two passes. The first pass
// walks the source once and fills a raw list of text runs and tags, each with its line and trim
// flags. The second lets each tag shorten the text beside it, and only then are comments and
// emptied text left out. Segments hold offsets rather than bytes, so they make sense only next to
// the same source.
bool IsSpace(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v';
}

// The position of `close` after `from`, skipping "..." and '...' strings of expressions.
std::size_t FindClose(std::string_view s, std::size_t from, std::string_view close) {
  // A delimiter inside a string does not count: in {{ "}}" }} the scan starts at 2, skips the pair
  // at 4 and returns 8.
  char quote = 0;
  for (std::size_t i = from; i < s.size(); ++i) {
    char c = s[i];
    if (quote != 0) {
      if (c == '\\') {
        // Steps over the escaped character, so \" does not end the string.
        ++i;
      } else if (c == quote) {
        quote = 0;
      }
      continue;
    }
    if (c == '"' || c == '\'') {
      quote = c;
    } else if (s.substr(i, close.size()) == close) {
      return i;
    }
  }
  return std::string_view::npos;
}

}  // namespace

std::expected<std::vector<Segment>, LexError> Split(std::string_view source) {
  struct Raw {
    Segment segment;
    bool trimBefore = false;
    bool trimAfter = false;
    bool comment = false;
  };
  std::vector<Raw> raw;
  std::uint32_t line = 1;
  std::size_t pos = 0;
  auto countLines = [&](std::size_t from, std::size_t to) {
    line +=
        static_cast<std::uint32_t>(std::count(source.begin() + from, source.begin() + to, '\n'));
  };
  while (pos < source.size()) {
    std::size_t open = source.find('{', pos);
    // A brace that starts no tag, as in "a{b", stays part of the text, so the search moves on.
    while (open != std::string_view::npos && open + 1 < source.size() && source[open + 1] != '{' &&
           source[open + 1] != '%' && source[open + 1] != '#') {
      open = source.find('{', open + 1);
    }
    // A brace as the very last byte cannot open a tag and becomes text too.
    if (open == std::string_view::npos || open + 1 >= source.size()) {
      open = source.size();
    }
    if (open > pos) {
      Raw text;
      text.segment = {Segment::Kind::Text, static_cast<std::uint32_t>(pos),
                      static_cast<std::uint32_t>(open - pos), line};
      raw.push_back(text);
      countLines(pos, open);
    }
    if (open >= source.size()) break;

    const char kind = source[open + 1];
    const std::string_view close = kind == '{' ? "}}" : kind == '%' ? "%}" : "#}";
    std::size_t inner = open + 2;
    Raw tag;
    // A tag carries the line of its opening brace, even when it spans several lines.
    tag.segment.line = line;
    if (inner < source.size() && source[inner] == '-') {
      tag.trimBefore = true;
      ++inner;
    }
    // Comments hold prose, where an apostrophe must not open a string, so they use a plain search.
    std::size_t end = kind == '#' ? source.find(close, inner) : FindClose(source, inner, close);
    if (end == std::string_view::npos) {
      return std::unexpected(LexError{line, kind == '{'   ? "unclosed \"{{\""
                                            : kind == '%' ? "unclosed \"{%\""
                                                          : "unclosed comment"});
    }
    std::size_t innerEnd = end;
    // In {{-}} the one dash was already taken as the leading mark and inner moved past it, so it
    // is not counted twice.
    if (innerEnd > inner && source[innerEnd - 1] == '-') {
      tag.trimAfter = true;
      --innerEnd;
    }
    tag.comment = kind == '#';
    tag.segment.kind = kind == '{' ? Segment::Kind::Output : Segment::Kind::Statement;
    tag.segment.begin = static_cast<std::uint32_t>(inner);
    tag.segment.length = static_cast<std::uint32_t>(innerEnd - inner);
    raw.push_back(tag);
    countLines(open, end + 2);
    pos = end + 2;
  }

  // Trim the text next to tags that asked for it, then drop comments.
  for (std::size_t i = 0; i < raw.size(); ++i) {
    if (raw[i].segment.kind == Segment::Kind::Text && !raw[i].comment) continue;
    if (raw[i].trimBefore && i > 0 && raw[i - 1].segment.kind == Segment::Kind::Text &&
        !raw[i - 1].comment) {
      Segment& t = raw[i - 1].segment;
      while (t.length > 0 && IsSpace(source[t.begin + t.length - 1])) --t.length;
    }
    if (raw[i].trimAfter && i + 1 < raw.size() && raw[i + 1].segment.kind == Segment::Kind::Text &&
        !raw[i + 1].comment) {
      Segment& t = raw[i + 1].segment;
      while (t.length > 0 && IsSpace(source[t.begin])) {
        // The start moves past a newline here, so the line must move with it to keep later error
        // lines right.
        if (source[t.begin] == '\n') ++t.line;
        ++t.begin;
        --t.length;
      }
    }
  }
  std::vector<Segment> out;
  out.reserve(raw.size());
  for (const Raw& r : raw) {
    // Comments stay in the list until now so that their own trim marks work on their neighbours.
    if (r.comment) continue;
    // Only empty text is dropped; an empty tag goes through, so the parser can report it.
    if (r.segment.kind == Segment::Kind::Text && r.segment.length == 0) continue;
    out.push_back(r.segment);
  }
  return out;
}

}  // namespace view::detail
