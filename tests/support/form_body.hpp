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

// An article form the admin accepts (title "Статья " + url, a text, a picture, the date
// 2030-01-02) with `extra` fields after it.
std::string Article(const std::string& url, const FormFields& extra = {});

}  // namespace testsupport
