// The Russian messages of the form validator.
#pragma once

#include <string_view>

#include "lib/error/error.hpp"
#include "lib/validate/translator.hpp"
#include "lib/validate/validator.hpp"

namespace helpers {

// The display name of a record field: its entry in fieldNames, else the name itself.
std::string_view DisplayName(std::string_view fieldName) noexcept;

// The Russian translator, with the messages of the validator's rules registered for it
// and the display-name function set on `v`. Fails with the first registration that fails
// (or when ICU lacks the Russian locale data). Cheap: ICU objects are shared by the process.
error::Result<validate::Translator> GetDefaultTranslator(validate::Validator& v);

}  // namespace helpers
