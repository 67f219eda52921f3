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
  std::string fileName;      // its value, empty when absent
  std::string_view content;  // views into the body
};

// Every part between the first delimiter and the closing one. Fails on an empty
// boundary, on a body without the closing delimiter and on a part whose headers do
// not end in a blank line. The preamble and the epilogue are ignored.
error::Result<std::vector<Part>> ParseMultipart(std::string_view body, std::string_view boundary);

// The content of the first value part (not a file) named exactly `name` whose content is
// not empty, nullopt when there is none. Fails where ParseMultipart fails: a body that
// cannot be read holds no values.
error::Result<std::optional<std::string>> FindMultipartValue(std::string_view body,
                                                             std::string_view boundary,
                                                             std::string_view name);

}  // namespace form
