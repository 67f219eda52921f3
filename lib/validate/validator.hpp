// Checks a form record against the rules of its field table.
#pragma once

#include <array>
#include <span>
#include <string_view>
#include <variant>

#include "lib/error/error.hpp"
#include "lib/form/fields.hpp"
#include "lib/validate/field_error.hpp"
#include "lib/validate/translator.hpp"

namespace validate {

// The display name of a record field ("Title" -> "Название"); the result must outlive
// the failures it goes into (a static text, or the field name itself).
using DisplayNameFunc = std::string_view (*)(std::string_view fieldName);

// A field as the validator sees it: its name, its rules and its text.
struct FieldValue {
  std::string_view name;
  std::string_view rules;
  std::string_view text;
  bool isText = true;  // only text fields carry rules here
};

// Rules: "required" (the empty text fails; blanks are content), "max=N" (more than N
// characters fails, see CountCharacters) and "uri" (see IsURI), comma-separated and
// applied in order; a field's first failing rule is its only failure.
// Cheap to make (no allocation); made per request, not shared between threads.
class Validator {
 public:
  // One failure per failing field of `record`, in declared order; empty when accepted.
  template <class Record>
  FieldErrors Struct(const Record& record) const {
    constexpr auto& list = form::Fields<Record>::list;
    std::array<FieldValue, list.size()> values;
    for (std::size_t i = 0; i < list.size(); ++i) {
      values[i].name = list[i].name;
      values[i].rules = list[i].rules;
      if (auto* text = std::get_if<std::string Record::*>(&list[i].member)) {
        values[i].text = record.**text;
      } else {
        values[i].isText = false;
      }
    }
    return Check(form::Fields<Record>::record, values);
  }

  // The same over plain field values, for records without a field table.
  FieldErrors Check(std::string_view recordName, std::span<const FieldValue> fields) const;

  // Sets the function that names fields in failures; without one the field name is used.
  void RegisterDisplayNameFunc(DisplayNameFunc func) noexcept { displayName_ = func; }

  // Adds the message pattern of one of this validator's rules to `translator`. Fails for
  // a rule the validator does not know and for a pattern the translator refuses.
  error::Result<void> RegisterTranslation(std::string_view rule, Translator& translator,
                                          std::string_view pattern) const;

 private:
  DisplayNameFunc displayName_ = nullptr;
};

}  // namespace validate
