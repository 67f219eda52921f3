// The application/x-www-form-urlencoded format: "a=1&b=x+y&c=%D0%B8".
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "lib/error/error.hpp"

namespace form {

struct Pair {
  std::string name;
  std::string value;
};

// Decodes "%XX" escapes and "+" as a blank; fails on a "%" not followed by two
// hexadecimal digits. Bytes are kept as they are, valid UTF-8 or not.
error::Result<std::string> DecodeComponent(std::string_view text);

// The decoded pairs in order; empty pieces ("a=1&&b=2") are skipped and a piece
// without "=" is a name with an empty value.
error::Result<std::vector<Pair>> ParseUrlEncoded(std::string_view text);

// A form key as it names a field: "[]" removed, any other "[" turned into "." and
// "]" removed ("tag[]" gives "tag", "tag[0]" gives "tag.0").
std::string FieldKey(std::string_view key);

}  // namespace form
