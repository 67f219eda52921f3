// Reading back what the layers under test wrote: HTML character references,
// percent escapes and UTF-8 checked the way a browser or parser would, for the oracles.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace fuzzing {

// Decodes "&amp;", "&lt;", "&gt;", "&quot;", "&apos;" and numeric references
// ("&#34;", "&#x27;") into UTF-8. Empty when an "&" starts anything else.
std::optional<std::string> DecodeHtmlReferences(std::string_view text);

// Decodes "%XX" escapes; empty when a "%" is not followed by two hex digits.
std::optional<std::string> DecodePercent(std::string_view text);

// True when `text` is well-formed UTF-8.
bool IsUtf8(std::string_view text);

}  // namespace fuzzing
