// One failed rule of one record field, as the validator reports it.
#pragma once

#include <string_view>
#include <vector>

namespace validate {

struct FieldError {
  std::string_view recordName;   // "ArticleForm"
  std::string_view fieldName;    // "Title"
  std::string_view displayName;  // from the validator's display-name function ("Название")
  std::string_view rule;         // "max"
  std::string_view param;        // "255"; empty for rules without one
};

// One entry per failing field, in the record's declared order. The names view into
// the record's field table, the display-name function's results and static texts.
using FieldErrors = std::vector<FieldError>;

}  // namespace validate
