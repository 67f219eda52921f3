// Message patterns of one locale, with its plural rules and number format from ICU.
#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "lib/error/error.hpp"
#include "lib/validate/field_error.hpp"

namespace validate {

// The cardinal plural categories of CLDR.
enum class PluralCategory { Zero, One, Two, Few, Many, Other };

struct LocaleData;  // the ICU objects of a locale, built once per process and shared read-only

// Messages of failed rules for one locale. A pattern fills "{0}" with the field's display
// name and "{1}" with the rule's parameter; when count phrases are registered for the rule,
// the parameter is written as a count phrase instead ("255 символов").
// Cheap to create (the ICU objects are shared); a translator is not shared between threads
// while patterns are being added, and is read-only (and safe to share) afterwards.
class Translator {
 public:
  // Fails when ICU has no plural rules or number format for the locale ("ru").
  static error::Result<Translator> Create(std::string_view locale);

  // The message pattern of a rule; fails on an empty rule or a pattern without "{0}".
  error::Result<void> Add(std::string_view rule, std::string_view pattern);
  // The count phrase of a rule's parameter for one plural category ("{0} символа").
  error::Result<void> AddCardinal(std::string_view rule, PluralCategory category,
                                  std::string_view pattern);

  // The message of a failure, from the pattern of its rule; a fixed fallback text
  // names the rule when no pattern was added for it.
  std::string Translate(const FieldError& failure) const;

  // A number written in the locale's format with `fractionDigits` digits after the
  // separator ("1 000 000" with U+00A0, "2,50"), and its plural category as written.
  struct Number {
    std::string text;
    PluralCategory category = PluralCategory::Other;
  };
  Number FormatNumber(double value, int fractionDigits) const;

  // The count phrase of a number, or the plain number when no phrase fits.
  std::string CountPhrase(std::string_view rule, double value, int fractionDigits) const;

 private:
  struct Pattern {
    std::string rule;
    std::string text;
    PluralCategory category = PluralCategory::Other;
    bool cardinal = false;
  };

  explicit Translator(std::shared_ptr<const LocaleData> locale) : locale_(std::move(locale)) {}
  const Pattern* FindPattern(std::string_view rule, bool cardinal, PluralCategory category) const;

  std::shared_ptr<const LocaleData> locale_;
  std::vector<Pattern> patterns_;
};

}  // namespace validate
