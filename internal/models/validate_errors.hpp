// The messages of a refused form, keyed "Record.Field" ("ArticleForm.URL").
#pragma once

#include <map>
#include <string>

namespace models {

// At most one finished Russian message per field; empty means the form is accepted.
using ValidateErrors = std::map<std::string, std::string>;

}  // namespace models
