// Address rules and suggestions; the transliteration is ICU's.
#include "internal/address/address.hpp"

#include <unicode/translit.h>
#include <unicode/unistr.h>

#include <memory>
#include <mutex>

#include "lib/text/utf8.hpp"

namespace address {
namespace {

constexpr const char* kTransliteration = "Russian-Latin/BGN; Any-Latin; Latin-ASCII; Lower";

// Made once: building the compound rules takes milliseconds. A transliterator is not
// documented as safe for concurrent use, so calls take turns.
struct SharedTransliterator {
  std::mutex mutex;
  std::unique_ptr<icu::Transliterator> rules;

  SharedTransliterator() {
    UErrorCode status = U_ZERO_ERROR;
    rules.reset(icu::Transliterator::createInstance(icu::UnicodeString::fromUTF8(kTransliteration),
                                                    UTRANS_FORWARD, status));
    // With no rules kept, Suggest returns an empty string for any title.
    if (U_FAILURE(status)) rules.reset();
  }
};

bool IsAddressSign(text::CodePoint c) { return c == '-' || c == '_' || c == '.' || c == '~'; }

}  // namespace

Problem Check(std::string_view text) {
  // Only the whole text counts: "..." or "v1.2" goes on to the loop and passes.
  if (text == "." || text == "..") return Problem::Dots;
  for (std::size_t offset = 0; offset < text.size();) {
    // NextCodePoint moves offset forward, which is why the loop header has no step of its own.
    const text::CodePoint c = text::NextCodePoint(text, offset);
    if (!text::IsWordCharacter(c) && !IsAddressSign(c)) return Problem::Characters;
  }
  return Problem::None;
}

std::string Suggest(std::string_view title) {
  // Built by the first call; the language makes other threads wait until that is done.
  static SharedTransliterator shared;
  if (!shared.rules) return {};
  icu::UnicodeString text = icu::UnicodeString::fromUTF8(
      icu::StringPiece(title.data(), static_cast<std::int32_t>(title.size())));
  {
    std::lock_guard lock(shared.mutex);
    shared.rules->transliterate(text);
  }
  std::string latin;
  text.toUTF8String(latin);

  std::string suggested;
  bool gap = false;
  for (char c : latin) {
    if ((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9')) {
      // The dash waits for the next kept character, so signs at the start or end leave none and a
      // run such as ": " leaves one.
      if (gap && !suggested.empty()) suggested.push_back('-');
      gap = false;
      // Tested after the dash is added: at 99 characters a dash makes 100, the loop stops, and the
      // trimming below brings it back to 99.
      if (suggested.size() >= kSuggestedLength) break;
      suggested.push_back(c);
    } else {
      gap = true;
    }
  }
  while (!suggested.empty() && suggested.back() == '-') suggested.pop_back();
  return suggested;
}

}  // namespace address
