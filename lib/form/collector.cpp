/*
 * Keeps posted values apart from the record until the whole body has been read. Each target has a
 * Pending entry at the same index; a reader gets that index from Find and hands it to the Post
 * calls. Failures are counted as they come, and Apply looks at the count before it writes through
 * the first target pointer. Apply moves the values out, so it belongs at the end, once.
 */
#include "lib/form/collector.hpp"

#include <utility>

#include <fmt/format.h>

#include "lib/text/ascii.hpp"

namespace form {

std::optional<bool> ParseFlag(std::string_view text) noexcept {
  for (std::string_view t : {"on", "1", "t", "T", "true", "TRUE", "True"}) {
    if (text == t) return true;
  }
  for (std::string_view f : {"", "0", "f", "F", "false", "FALSE", "False"}) {
    if (text == f) return false;
  }
  return std::nullopt;
}

// The span does not own its targets, so the caller's array has to outlive the collector.
Collector::Collector(std::span<const Target> targets, MatchBy matchBy)
    : targets_(targets), matchBy_(matchBy), pending_(targets.size()) {}

// The first match wins, so a later target with the same name ignoring case is never reached.
std::optional<std::size_t> Collector::Find(std::string_view key) const noexcept {
  for (std::size_t i = 0; i < targets_.size(); ++i) {
    std::string_view name = matchBy_ == MatchBy::FormName ? targets_[i].formName : targets_[i].name;
    if (text::EqualsIgnoreCase(name, key)) return i;
  }
  return std::nullopt;
}

void Collector::PostText(std::size_t target, std::string_view key, std::string value) {
  Pending& p = pending_[target];
  switch (targets_[target].GetKind()) {
    case Kind::Text: p.text = std::move(value); break;
    case Kind::TextList:
      // A list seen for the first time starts empty: posted values replace the old ones.
      if (!p.posted) p.list.clear();
      p.list.push_back(std::move(value));
      break;
    case Kind::Flag:
      if (std::optional<bool> flag = ParseFlag(value)) {
        p.flag = *flag;
      } else {
        Fail(key, fmt::format("invalid flag value \"{}\"", value));
        // Leaves an earlier good value in place, which does no harm because the counted failure
        // keeps Apply from writing.
        return;
      }
      break;
  }
  p.posted = true;
}

void Collector::PostFlag(std::size_t target, bool value) {
  pending_[target].flag = value;
  pending_[target].posted = true;
}

void Collector::PostList(std::size_t target, std::vector<std::string> values) {
  pending_[target].list = std::move(values);
  pending_[target].posted = true;
}

void Collector::Fail(std::string_view key, std::string_view reason) {
  // Only the first failure is formatted; later ones just raise the count.
  if (failures_++ == 0) firstFailure_ = fmt::format("field \"{}\": {}", key, reason);
}

error::Result<void> Collector::Apply() {
  if (failures_ == 1) return error::Fail("binding the form: " + firstFailure_);
  if (failures_ > 1) {
    // Two failures read "and 1 more failing field", three read "and 2 more failing fields".
    return error::Fail(fmt::format("binding the form: {} (and {} more failing field{})",
                                   firstFailure_, failures_ - 1, failures_ == 2 ? "" : "s"));
  }
  for (std::size_t i = 0; i < targets_.size(); ++i) {
    Pending& p = pending_[i];
    if (!p.posted) continue;
    const Target::Slot& slot = targets_[i].slot;
    // The kind must agree with the pointer type held in the slot, as std::get throws on a
    // mismatch.
    switch (targets_[i].GetKind()) {
      case Kind::Text: *std::get<std::string*>(slot) = std::move(p.text); break;
      case Kind::Flag: *std::get<bool*>(slot) = p.flag; break;
      case Kind::TextList: *std::get<std::vector<std::string>*>(slot) = std::move(p.list); break;
    }
  }
  return {};
}

}  // namespace form
