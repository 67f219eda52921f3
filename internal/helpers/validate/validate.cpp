/*
 * Translates validator failures into messages keyed by record and field, ready to show beside the
 * form's inputs.
 */
#include "internal/helpers/validate/validate.hpp"

#include <string>
#include <utility>

#include "lib/text/utf8.hpp"

namespace helpers {

models::ValidateErrors FormatValidateErrors(const validate::FieldErrors& errors,
                                            const validate::Translator& trans) {
  models::ValidateErrors formatted;
  for (const validate::FieldError& failure : errors) {
    std::string message = trans.Translate(failure);
    text::UpperFirst(message);
    std::string key;
    key.reserve(failure.recordName.size() + 1 + failure.fieldName.size());
    key.append(failure.recordName).append(".").append(failure.fieldName);
    // A second failure with the same key replaces the first, so the last message for a field wins.
    formatted.insert_or_assign(std::move(key), std::move(message));
  }
  return formatted;
}

}  // namespace helpers
