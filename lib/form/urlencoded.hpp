// The application/x-www-form-urlencoded format: "a=1&b=x+y&c=%D0%B8", of bodies and query strings.
#pragma once

#include <optional>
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
// without "=" is a name with an empty value. Fails on any broken escape.
error::Result<std::vector<Pair>> ParseUrlEncoded(std::string_view text);

// The decoded value of the first pair whose decoded name is exactly `name` and whose value
// is not empty, nullopt when there is none. Fails, like ParseUrlEncoded, when a broken
// escape stands anywhere in `text`, also after the pair found: such a text holds no values.
// Decodes only the names of pairs with a value and the one value it returns.
error::Result<std::optional<std::string>> FindUrlEncodedValue(std::string_view text,
                                                              std::string_view name);

// A form key as it names a field: "[]" removed, any other "[" turned into "." and
// "]" removed ("tag[]" gives "tag", "tag[0]" gives "tag.0").
std::string FieldKey(std::string_view key);

}  // namespace form
