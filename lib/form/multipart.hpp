// The parts of a multipart/form-data body.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "lib/error/error.hpp"

namespace form {

struct Part {
  std::string name;          // the name parameter of Content-Disposition, empty when absent
  bool isFile = false;       // a filename parameter was given
  std::string_view content;  // views into the body
};

// Every part between the first delimiter and the closing one. Fails on an empty
// boundary, on a body without the closing delimiter and on a part whose headers do
// not end in a blank line. The preamble and the epilogue are ignored.
error::Result<std::vector<Part>> ParseMultipart(std::string_view body, std::string_view boundary);

// The value of parameter `key` in a header value like `form-data; name="x"`;
// quoted values may contain ";" and backslash escapes.
std::optional<std::string> HeaderParameter(std::string_view value, std::string_view key);

}  // namespace form
