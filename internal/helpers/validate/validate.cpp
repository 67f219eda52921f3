#include "internal/helpers/validate/validate.hpp"

#include <string>
#include <utility>

#include <unicode/uchar.h>
#include <unicode/utf8.h>

namespace helpers {
namespace {

// Upper-cases the first code point of a UTF-8 text; other text is left as it is.
void UpperFirst(std::string& text) {
  if (text.empty()) return;
  const auto* bytes = reinterpret_cast<const std::uint8_t*>(text.data());
  int32_t length = static_cast<int32_t>(std::min<std::size_t>(text.size(), 4));
  int32_t offset = 0;
  UChar32 c = 0;
  U8_NEXT(bytes, offset, length, c);
  if (c < 0) return;
  UChar32 upper = u_toupper(c);
  if (upper == c) return;
  char encoded[U8_MAX_LENGTH];
  int32_t encodedLength = 0;
  UBool failed = false;
  U8_APPEND(reinterpret_cast<std::uint8_t*>(encoded), encodedLength, U8_MAX_LENGTH, upper, failed);
  if (failed) return;
  text.replace(0, static_cast<std::size_t>(offset), encoded, static_cast<std::size_t>(encodedLength));
}

}  // namespace

models::ValidateErrors FormatValidateErrors(const validate::FieldErrors& errors,
                                            const validate::Translator& trans) {
  models::ValidateErrors formatted;
  for (const validate::FieldError& failure : errors) {
    std::string message = trans.Translate(failure);
    UpperFirst(message);
    std::string key;
    key.reserve(failure.recordName.size() + 1 + failure.fieldName.size());
    key.append(failure.recordName).append(".").append(failure.fieldName);
    formatted.insert_or_assign(std::move(key), std::move(message));
  }
  return formatted;
}

}  // namespace helpers
