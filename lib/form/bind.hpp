// Filling a form record from a request body (URL-encoded, multipart, JSON or XML).
#pragma once

#include <span>
#include <string_view>

#include "lib/error/error.hpp"
#include "lib/form/fields.hpp"
#include "lib/form/target.hpp"

namespace form {

// Bodies larger than this are refused before reading (the HTTP layer's own body limit).
inline constexpr std::size_t kMaxBodyBytes = 4 * 1024 * 1024;

// Fills the targets present in `body` as `contentType` says; absent keys keep their value.
// Binding is all or nothing: on any error no target is changed.
// - Unsupported or empty content type, and an XML body with a document type declaration
//   (refused unread, see ReadXml): error::Error::Http(422, "Unprocessable Entity").
// - A body that cannot be read as its type, or a value that does not convert (a flag "yes",
//   a JSON number where a text is expected): a plain error; conversion failures of all keys
//   are collected into one error naming the first failing key and counting the others.
// A pure function of its arguments, safe to call from any thread; this is the entry point
// to fuzz (with the targets of any record, e.g. form::TargetsOf(record)).
error::Result<void> BindTargets(std::string_view contentType, std::string_view body,
                                std::span<const Target> targets);

// Fills `record` through its field table (see form::Fields).
template <class Record>
error::Result<void> Bind(std::string_view contentType, std::string_view body, Record& record) {
  const auto targets = TargetsOf(record);
  return BindTargets(contentType, body, targets);
}

}  // namespace form
