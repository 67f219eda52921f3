// The notice that a save worked ("Статья сохранена"), shown once on the page that follows.
//
// The redirect after a save sets a short-lived cookie naming the record; the list page
// that the browser asks for next reads it, clears it and shows the notice. A cookie needs
// no state on the server, survives the redirect, and leaves the list's address clean, so
// reloading or bookmarking the list never shows the notice again.
#pragma once

#include <cstdint>
#include <optional>

#include "internal/services/handler/admin/changes.hpp"
#include "lib/http/context.hpp"

namespace handler::admin {

struct SavedRecord {
  Change::Record record;
  std::int64_t id = 0;  // 0 where the store does not tell it (a new tag)
};

// Sets the cookie on the answer (the redirect of a save).
void RememberSaved(http::RequestContext& ctx, const SavedRecord& saved);

// The record the request's cookie names, clearing the cookie on the answer; nothing
// when there is none (or it is not one this server set).
std::optional<SavedRecord> TakeSaved(http::RequestContext& ctx);

}  // namespace handler::admin
