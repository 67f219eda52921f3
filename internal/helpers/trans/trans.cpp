/*
 * Gives the form validator its Russian wording. GetDefaultTranslator registers the rule patterns
 * on the caller's validator, adds the count phrases to the translator and installs DisplayName as
 * the validator's name lookup. The returned translator then builds the messages from the
 * validator's failures.
 */
#include "internal/helpers/trans/trans.hpp"

#include <array>
#include <utility>

namespace helpers {
namespace {

struct FieldName {
  std::string_view field;
  std::string_view display;
};

// Keyed by the record field name only, so a field of that name in any form shares it.
constexpr std::array<FieldName, 5> fieldNames{{
    {"Tag", "Тег"},
    {"Title", "Название"},
    {"Image", "Картинка"},
    {"PublishTime", "Дата публикации"},
    {"Text", "Текст"},
}};

}  // namespace

// The match is exact and case-sensitive. On a miss the result views the caller's own characters,
// so it lives no longer than they do.
std::string_view DisplayName(std::string_view fieldName) noexcept {
  for (const FieldName& entry : fieldNames) {
    if (entry.field == fieldName) return entry.display;
  }
  return fieldName;
}

error::Result<validate::Translator> GetDefaultTranslator(validate::Validator& v) {
  auto translator = validate::Translator::Create("ru");
  if (!translator) return translator;
  using validate::PluralCategory;
  struct Message {
    std::string_view rule;
    std::string_view pattern;
  };
  for (const Message& m :
       {Message{"required", "{0} обязательное поле"}, Message{"uri", "{0} должен быть URI"},
        Message{"max", "{0} должен содержать максимум {1}"}}) {
    if (auto registered = v.RegisterTranslation(m.rule, *translator, m.pattern); !registered) {
      // Patterns registered before the failing one stay on `v`, and the display-name function is
      // not yet set.
      return std::unexpected(std::move(registered.error()));
    }
  }
  // The count phrase of max's parameter: "255 символов".
  struct Phrase {
    PluralCategory category;
    std::string_view pattern;
  };
  for (const Phrase& p :
       {Phrase{PluralCategory::One, "{0} символ"}, Phrase{PluralCategory::Few, "{0} символа"},
        Phrase{PluralCategory::Many, "{0} символов"},
        Phrase{PluralCategory::Other, "{0} символы"}}) {
    // The phrase fills {1} of the max pattern; 255 falls under Many.
    if (auto added = translator->AddCardinal("max", p.category, p.pattern); !added) {
      return std::unexpected(std::move(added.error()));
    }
  }
  v.RegisterDisplayNameFunc(&DisplayName);
  return translator;
}

}  // namespace helpers
