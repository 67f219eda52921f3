/*
 * Splits a multipart body into parts by searching for the boundary, without copying any content.
 * ParseMultipart walks from delimiter to delimiter and lets ReadPartHeaders fill in the name and
 * file name of each part. FindMultipartValue runs the same full parse and then picks one value, so
 * damage after the wanted part still fails the lookup. Part contents point into the body, which
 * must outlive the parts.
 */
#include "lib/form/multipart.hpp"

#include <utility>

#include "lib/form/content_type.hpp"
#include "lib/text/ascii.hpp"

namespace form {
namespace {

// Reads the Content-Disposition line of a part's headers into `part`.
void ReadPartHeaders(std::string_view headers, Part& part) {
  while (!headers.empty()) {
    std::size_t eol = headers.find("\r\n");
    std::string_view line = headers.substr(0, eol);
    headers = eol == std::string_view::npos ? std::string_view() : headers.substr(eol + 2);
    std::size_t colon = line.find(':');
    if (colon == std::string_view::npos) continue;
    if (!text::EqualsIgnoreCase(text::TrimBlanks(line.substr(0, colon)), "content-disposition"))
      continue;
    std::string_view value = line.substr(colon + 1);
    // A second Content-Disposition line in the same part would overwrite what the first one set.
    part.name = HeaderParameter(value, "name").value_or(std::string());
    std::optional<std::string> fileName = HeaderParameter(value, "filename");
    // The presence of the parameter decides, not its text: filename="" still marks a file.
    part.isFile = fileName.has_value();
    part.fileName = std::move(fileName).value_or(std::string());
  }
}

}  // namespace

error::Result<std::vector<Part>> ParseMultipart(std::string_view body, std::string_view boundary) {
  if (boundary.empty()) return error::Fail("multipart body without a boundary");
  const std::string delimiter = "--" + std::string(boundary);
  const std::string nextDelimiter = "\r\n" + delimiter;
  std::vector<Part> parts;
  // The first delimiter may start the body; later ones follow a line end.
  std::size_t pos = body.starts_with(delimiter) ? 0 : body.find(nextDelimiter);
  if (pos == std::string_view::npos) return error::Fail("multipart body without its boundary");
  // The position found is either 0 or that of the line end before the delimiter; searching again
  // from there steps past both cases to just after the delimiter.
  pos = body.find(delimiter, pos) + delimiter.size();
  while (true) {
    if (body.substr(pos, 2) == "--") return parts;  // the closing delimiter
    std::size_t lineEnd = body.find("\r\n", pos);
    if (lineEnd == std::string_view::npos) break;
    // Starts at the line end of the delimiter itself, so a part with no headers at all is found
    // too: headersEnd then equals lineEnd.
    std::size_t headersEnd = body.find("\r\n\r\n", lineEnd);
    if (headersEnd == std::string_view::npos)
      return error::Fail("multipart part without a blank line");
    std::size_t contentStart = headersEnd + 4;
    std::size_t contentEnd = body.find(nextDelimiter, contentStart);
    if (contentEnd == std::string_view::npos) break;
    Part part;
    // The range keeps the line end of the last header and is empty when headersEnd equals lineEnd.
    ReadPartHeaders(body.substr(lineEnd + 2, headersEnd + 2 - (lineEnd + 2)), part);
    part.content = body.substr(contentStart, contentEnd - contentStart);
    parts.push_back(std::move(part));
    // Now just after the next delimiter, where the loop tests for the closing "--".
    pos = contentEnd + nextDelimiter.size();
  }
  return error::Fail("multipart body without its closing boundary");
}

error::Result<std::optional<std::string>> FindMultipartValue(std::string_view body,
                                                             std::string_view boundary,
                                                             std::string_view name) {
  auto parts = ParseMultipart(body, boundary);
  if (!parts) return std::unexpected(std::move(parts.error()));
  for (const Part& part : *parts) {
    if (!part.isFile && part.name == name && !part.content.empty()) {
      // Copied, so the result does not depend on the body staying alive.
      return std::string(part.content);
    }
  }
  return std::nullopt;
}

}  // namespace form
