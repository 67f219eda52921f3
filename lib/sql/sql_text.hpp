// Reading SQL text as the server's parser does under its default SQL mode:
// quoted text ('...', "...", `...`, with doubled quotes and, outside names,
// backslash escapes) and comments ("-- " and "#" to the end of the line,
// "/* ... */") are skipped; executable comments ("/*!", "/*M!") count as code.
#pragma once

#include <cstddef>
#include <string_view>
#include <vector>

namespace sql {

// The "?" placeholders of `statement` outside quoted text, quoted names and
// comments. A statement goes out in one round trip only when this matches its
// number of arguments, since they are sent before the server has counted them.
std::size_t CountPlaceholders(std::string_view statement);

// One statement of a script and the line (from 1) it starts on.
struct ScriptStatement {
  std::string_view text;
  std::size_t line = 0;
};

// The statements of a script, in order: each ends at a ";" outside quoted text
// and comments, or at the end of the script. Texts are trimmed of blanks and of
// the comments before them; a piece holding only comments and blanks is no
// statement. There is no DELIMITER: a ";" inside a stored program's body ends a
// statement too. The texts view `script`.
std::vector<ScriptStatement> SplitStatements(std::string_view script);

}  // namespace sql
