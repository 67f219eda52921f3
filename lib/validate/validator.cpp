#include "lib/validate/validator.hpp"

#include <charconv>

#include "lib/validate/rules.hpp"

namespace validate {
namespace {

constexpr std::string_view kRules[] = {"required", "max", "uri"};

// Whether `text` passes `rule` with `param`. A rule unknown here, or a "max" without
// a number, always fails, so a typing error in a field table shows at once.
bool Passes(std::string_view rule, std::string_view param, const FieldValue& field) {
  if (!field.isText) return false;
  if (rule == "required") return !field.text.empty();
  if (rule == "uri") return IsURI(field.text);
  if (rule == "max") {
    std::size_t limit = 0;
    auto [end, ec] = std::from_chars(param.data(), param.data() + param.size(), limit);
    if (ec != std::errc() || end != param.data() + param.size()) return false;
    // No text of at most `limit` bytes can have more characters than that.
    return field.text.size() <= limit || CountCharacters(field.text) <= limit;
  }
  return false;
}

}  // namespace

FieldErrors Validator::Check(std::string_view recordName,
                             std::span<const FieldValue> fields) const {
  FieldErrors failures;
  for (const FieldValue& field : fields) {
    std::string_view rules = field.rules;
    while (!rules.empty()) {
      std::size_t comma = rules.find(',');
      std::string_view rule = rules.substr(0, comma);
      rules = comma == std::string_view::npos ? std::string_view() : rules.substr(comma + 1);
      if (rule.empty()) continue;
      std::size_t eq = rule.find('=');
      std::string_view param =
          eq == std::string_view::npos ? std::string_view() : rule.substr(eq + 1);
      rule = rule.substr(0, eq);
      if (Passes(rule, param, field)) continue;
      failures.push_back({.recordName = recordName,
                          .fieldName = field.name,
                          .displayName = displayName_ ? displayName_(field.name) : field.name,
                          .rule = rule,
                          .param = param});
      break;
    }
  }
  return failures;
}

error::Result<void> Validator::RegisterTranslation(std::string_view rule, Translator& translator,
                                                   std::string_view pattern) const {
  bool known = false;
  for (std::string_view r : kRules) known = known || r == rule;
  if (!known) return error::Fail("validator: no rule \"" + std::string(rule) + "\" to translate");
  return translator.Add(rule, pattern);
}

}  // namespace validate
