// Turning validator failures into the form's validation-error map.
#pragma once

#include "internal/models/validate_errors.hpp"
#include "lib/validate/field_error.hpp"
#include "lib/validate/translator.hpp"

namespace helpers {

// One entry per failure under "Record.Field", its message translated with `trans` and
// its first character upper-cased; no failures give an empty map.
models::ValidateErrors FormatValidateErrors(const validate::FieldErrors& errors,
                                            const validate::Translator& trans);

}  // namespace helpers
