// Reading a JSON object body into a Collector.
#pragma once

#include <string_view>

#include "lib/error/error.hpp"
#include "lib/form/collector.hpp"

namespace form {

// Nesting deeper than this is refused while parsing, before any recursion.
inline constexpr std::size_t kMaxJsonDepth = 32;

// The body must be one JSON object; its keys name record fields ignoring case and
// keys of no field are ignored. A text field takes a string, a list field an array of
// strings, a flag field true/false or one of the flag texts; null leaves the field as
// it was; a key given twice counts once, with its last value. Other shapes are
// conversion failures of that key. Strings keep their bytes
// even when they are not valid UTF-8. Fails on text that is not JSON or not an object.
error::Result<void> ReadJson(std::string_view body, Collector& collector);

}  // namespace form
