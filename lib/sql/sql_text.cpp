// One scanner over SQL text, used to count placeholders and to split scripts.
#include "lib/sql/sql_text.hpp"

#include <algorithm>

namespace sql {
namespace {

enum class Piece { Code, Quoted, Comment };

// What starts at text[i]: a whole quoted text or comment, or one byte of code,
// and the index just past it. An unclosed quote or comment runs to the end.
struct Lexeme {
  Piece piece;
  std::size_t end;
};

Lexeme Next(std::string_view text, std::size_t i) {
  const char c = text[i];
  const char next = i + 1 < text.size() ? text[i + 1] : '\0';
  if (c == '\'' || c == '"' || c == '`') {
    // A doubled quote stays inside; a backslash escapes the next byte in strings.
    for (++i; i < text.size(); ++i) {
      if (text[i] == '\\' && c != '`') {
        ++i;
      } else if (text[i] == c) {
        if (i + 1 < text.size() && text[i + 1] == c) {
          ++i;
        } else {
          return {Piece::Quoted, i + 1};
        }
      }
    }
    return {Piece::Quoted, text.size()};
  }
  if (c == '#' || (c == '-' && next == '-' && i + 2 < text.size() &&
                   static_cast<unsigned char>(text[i + 2]) <= ' ')) {
    const auto end = text.find('\n', i);
    return {Piece::Comment, end == std::string_view::npos ? text.size() : end};
  }
  if (c == '/' && next == '*' && i + 2 < text.size() && text[i + 2] != '!' && text[i + 2] != 'M') {
    const auto end = text.find("*/", i + 2);
    return {Piece::Comment, end == std::string_view::npos ? text.size() : end + 2};
  }
  return {Piece::Code, i + 1};
}

bool IsBlank(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f'; }

}  // namespace

std::size_t CountPlaceholders(std::string_view statement) {
  std::size_t count = 0;
  for (std::size_t i = 0; i < statement.size();) {
    const Lexeme lexeme = Next(statement, i);
    if (lexeme.piece == Piece::Code && statement[i] == '?') ++count;
    i = lexeme.end;
  }
  return count;
}

std::vector<ScriptStatement> SplitStatements(std::string_view script) {
  std::vector<ScriptStatement> statements;
  // A statement runs from its first byte of code to its last, so the comments
  // inside it stay (executable ones must) and those around it go.
  constexpr std::size_t kNone = std::string_view::npos;
  std::size_t first = kNone, last = 0, firstLine = 0, line = 1;
  auto finish = [&] {
    if (first != kNone) statements.push_back({script.substr(first, last - first), firstLine});
    first = kNone;
  };
  for (std::size_t i = 0; i < script.size();) {
    const Lexeme lexeme = Next(script, i);
    const bool code = lexeme.piece == Piece::Code;
    if (code && script[i] == ';') {
      finish();
    } else if (lexeme.piece == Piece::Quoted || (code && !IsBlank(script[i]))) {
      if (first == kNone) first = i, firstLine = line;
      last = lexeme.end;
    }
    line +=
        static_cast<std::size_t>(std::count(script.begin() + i, script.begin() + lexeme.end, '\n'));
    i = lexeme.end;
  }
  finish();
  return statements;
}

}  // namespace sql
