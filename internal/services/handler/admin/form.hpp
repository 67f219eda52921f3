// What the article and tag administration handlers share: the admin layout, the
// bind-and-validate sequence of a form post, the route id and write outcomes.
// Every administration route runs on the blocking pool (it is registered so),
// so the handlers read and write the database directly.
#pragma once

#include <charconv>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <utility>

#include "internal/address/address.hpp"
#include "internal/helpers/trans/trans.hpp"
#include "internal/helpers/validate/validate.hpp"
#include "internal/models/validate_errors.hpp"
#include "lib/error/error.hpp"
#include "lib/form/bind.hpp"
#include "lib/http/context.hpp"
#include "lib/validate/translator.hpp"
#include "lib/validate/validator.hpp"

namespace handler::admin {

inline constexpr std::string_view kAdminLayout = "admin/_layout";

// The validator and its Russian translator, made afresh for each request to a
// form page (GET included) and dropped with it.
class FormChecker {
 public:
  // Fails when the Russian messages cannot be registered.
  static error::Result<FormChecker> Make() {
    FormChecker checker;
    auto translator = helpers::GetDefaultTranslator(checker.validator_);
    if (!translator) return error::Fail(std::move(translator.error()));
    checker.translator_.emplace(std::move(*translator));
    return checker;
  }

  // Fills `form` from the request body and checks it: the messages of the
  // failed rules (empty when accepted), or the binder's failure (422 for an
  // unsupported content type), in which case the request must be abandoned.
  template <class Form>
  error::Result<models::ValidateErrors> BindAndValidate(const http::RequestContext& ctx,
                                                        Form& form) const {
    if (auto bound = form::Bind(ctx.Header("Content-Type"), ctx.Body(), form); !bound) {
      return error::Fail(std::move(bound.error()));
    }
    auto failures = validator_.Struct(form);
    if (failures.empty()) return models::ValidateErrors{};
    return helpers::FormatValidateErrors(failures, *translator_);
  }

 private:
  FormChecker() = default;

  validate::Validator validator_;
  std::optional<validate::Translator> translator_;
};

// The messages of an address that could never be served.
inline constexpr std::string_view kAddressCharacters =
    "URL может содержать только буквы, цифры и знаки - _ . ~";
inline constexpr std::string_view kAddressDots = "URL не может быть «.» или «..»";

// Puts the address's message under `key` unless a rule has spoken there already.
inline void CheckAddress(std::string_view value, std::string_view key,
                         models::ValidateErrors& errors) {
  const std::string field(key);
  if (errors.contains(field)) return;
  switch (address::Check(value)) {
    case address::Problem::None: break;
    case address::Problem::Characters: errors[field] = kAddressCharacters; break;
    case address::Problem::Dots: errors[field] = kAddressDots; break;
  }
}

// A decimal 64-bit integer: an optional "+" or "-", then digits only.
inline error::Result<std::int64_t> ParseID(std::string_view text) {
  std::string_view digits = text;
  if (!digits.empty() && digits.front() == '+') digits.remove_prefix(1);
  std::int64_t value = 0;
  const char* end = digits.data() + digits.size();
  auto [stop, failure] = std::from_chars(digits.data(), end, value);
  // from_chars takes a "-" but not a "+"; a second sign must still fail.
  const bool signedTwice = text.size() > 1 && text[0] == '+' && text[1] == '-';
  if (digits.empty() || failure != std::errc() || stop != end || signedTwice) {
    const char* why = failure == std::errc::result_out_of_range ? "out of the 64-bit range"
                                                                : "not a decimal integer";
    return error::Fail("id \"" + std::string(text) + "\": " + why);
  }
  return value;
}

// The ":id<int>" parameter of the route; the router admits only integers.
inline error::Result<std::int64_t> RouteID(const http::RequestContext& ctx) {
  return ParseID(ctx.Param("id"));
}

// The outcome of a write the form was accepted for: saved, or refused because
// another record got the address between the check and the write (the
// database's unique key, MariaDB error 1062).
enum class Saved { Yes, AddressTaken };

template <class T>
error::Result<Saved> SaveOutcome(const error::Result<T>& written) {
  if (written) return Saved::Yes;
  if (written.error().GetKind() == error::Error::Kind::DuplicateKey) return Saved::AddressTaken;
  return error::Fail(written.error());
}

}  // namespace handler::admin
