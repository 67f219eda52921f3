// Form bodies as a browser sends them (application/x-www-form-urlencoded).
#pragma once

#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace testsupport {

// Field names and values in the order they are sent; a name may repeat.
using FormFields = std::vector<std::pair<std::string, std::string>>;

// `text` with every byte but letters, digits and "-_.~" written as %XX.
std::string PercentEncode(std::string_view text);

// A URL-encoded body of the pairs in order.
std::string Form(const FormFields& fields);

}  // namespace testsupport
