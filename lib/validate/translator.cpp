#include "lib/validate/translator.hpp"

#include <charconv>
#include <map>
#include <mutex>

#include <unicode/locid.h>
#include <unicode/numberformatter.h>
#include <unicode/plurrule.h>
#include <unicode/unistr.h>

namespace validate {

// LocalizedNumberFormatter is immutable and thread-safe; PluralRules is not changed
// after creation and only its const select() is called, so both are shared.
struct LocaleData {
  std::unique_ptr<icu::PluralRules> pluralRules;
  icu::number::LocalizedNumberFormatter integers;  // no fraction digits, the common case
};

namespace {

error::Result<std::shared_ptr<const LocaleData>> LoadLocale(const std::string& name) {
  icu::Locale locale(name.c_str());
  if (locale.isBogus()) return error::Fail("translator: unknown locale \"" + name + "\"");
  auto data = std::make_shared<LocaleData>();
  UErrorCode status = U_ZERO_ERROR;
  data->pluralRules.reset(icu::PluralRules::forLocale(locale, UPLURAL_TYPE_CARDINAL, status));
  if (U_FAILURE(status) || !data->pluralRules) {
    return error::Fail("translator: no plural rules for \"" + name + "\": " + u_errorName(status));
  }
  data->integers = icu::number::NumberFormatter::withLocale(locale).precision(
      icu::number::Precision::fixedFraction(0));
  return std::shared_ptr<const LocaleData>(std::move(data));
}

// One LocaleData per locale name for the whole process.
error::Result<std::shared_ptr<const LocaleData>> SharedLocale(std::string_view name) {
  static std::mutex mutex;
  static std::map<std::string, std::shared_ptr<const LocaleData>, std::less<>> loaded;
  std::lock_guard lock(mutex);
  if (auto it = loaded.find(name); it != loaded.end()) return it->second;
  auto data = LoadLocale(std::string(name));
  if (!data) return data;
  loaded.emplace(std::string(name), *data);
  return data;
}

PluralCategory CategoryOf(const icu::UnicodeString& keyword) {
  if (keyword == u"zero") return PluralCategory::Zero;
  if (keyword == u"one") return PluralCategory::One;
  if (keyword == u"two") return PluralCategory::Two;
  if (keyword == u"few") return PluralCategory::Few;
  if (keyword == u"many") return PluralCategory::Many;
  return PluralCategory::Other;
}

// Replaces every "{index}" in `pattern` by `value`.
void Fill(std::string& pattern, std::string_view index, std::string_view value) {
  const std::string placeholder = "{" + std::string(index) + "}";
  for (std::size_t at = pattern.find(placeholder); at != std::string::npos;
       at = pattern.find(placeholder, at + value.size())) {
    pattern.replace(at, placeholder.size(), value);
  }
}

// A rule parameter read as a decimal number ("255", "2.5"), with its fraction digits.
bool ParseNumber(std::string_view text, double& value, int& fractionDigits) {
  auto [end, ec] =
      std::from_chars(text.data(), text.data() + text.size(), value, std::chars_format::fixed);
  if (ec != std::errc() || end != text.data() + text.size()) return false;
  std::size_t dot = text.find('.');
  fractionDigits = dot == std::string_view::npos ? 0 : static_cast<int>(text.size() - dot - 1);
  return true;
}

}  // namespace

error::Result<Translator> Translator::Create(std::string_view locale) {
  auto data = SharedLocale(locale);
  if (!data) return std::unexpected(std::move(data.error()));
  return Translator(std::move(*data));
}

error::Result<void> Translator::Add(std::string_view rule, std::string_view pattern) {
  if (rule.empty()) return error::Fail("translator: a pattern without a rule");
  if (pattern.find("{0}") == std::string_view::npos) {
    return error::Fail("translator: the pattern of \"" + std::string(rule) + "\" lacks {0}");
  }
  patterns_.push_back({std::string(rule), std::string(pattern), PluralCategory::Other, false});
  return {};
}

error::Result<void> Translator::AddCardinal(std::string_view rule, PluralCategory category,
                                            std::string_view pattern) {
  if (rule.empty()) return error::Fail("translator: a count phrase without a rule");
  if (pattern.find("{0}") == std::string_view::npos) {
    return error::Fail("translator: a count phrase of \"" + std::string(rule) + "\" lacks {0}");
  }
  patterns_.push_back({std::string(rule), std::string(pattern), category, true});
  return {};
}

const Translator::Pattern* Translator::FindPattern(std::string_view rule, bool cardinal,
                                                   PluralCategory category) const {
  // The last registration wins, as a later Add replaces an earlier one.
  for (auto it = patterns_.rbegin(); it != patterns_.rend(); ++it) {
    if (it->rule == rule && it->cardinal == cardinal && (!cardinal || it->category == category)) {
      return &*it;
    }
  }
  return nullptr;
}

Translator::Number Translator::FormatNumber(double value, int fractionDigits) const {
  UErrorCode status = U_ZERO_ERROR;
  icu::number::FormattedNumber formatted =
      fractionDigits == 0
          ? locale_->integers.formatDouble(value, status)
          : locale_->integers.precision(icu::number::Precision::fixedFraction(fractionDigits))
                .formatDouble(value, status);
  Number number;
  icu::UnicodeString text = formatted.toString(status);
  icu::UnicodeString keyword = locale_->pluralRules->select(formatted, status);
  if (U_FAILURE(status)) {
    // Without ICU's answer the digits still say the number.
    number.text = std::to_string(value);
    return number;
  }
  text.toUTF8String(number.text);
  number.category = CategoryOf(keyword);
  return number;
}

std::string Translator::CountPhrase(std::string_view rule, double value, int fractionDigits) const {
  Number number = FormatNumber(value, fractionDigits);
  const Pattern* phrase = FindPattern(rule, true, number.category);
  if (!phrase) return number.text;
  std::string text = phrase->text;
  Fill(text, "0", number.text);
  return text;
}

std::string Translator::Translate(const FieldError& failure) const {
  const Pattern* pattern = FindPattern(failure.rule, false, PluralCategory::Other);
  if (!pattern) {
    return std::string(failure.displayName) + ": failed rule \"" + std::string(failure.rule) + "\"";
  }
  std::string message = pattern->text;
  Fill(message, "0", failure.displayName);
  if (message.find("{1}") != std::string::npos) {
    double value = 0;
    int fractionDigits = 0;
    if (ParseNumber(failure.param, value, fractionDigits)) {
      Fill(message, "1", CountPhrase(failure.rule, value, fractionDigits));
    } else {
      Fill(message, "1", failure.param);
    }
  }
  return message;
}

}  // namespace validate
