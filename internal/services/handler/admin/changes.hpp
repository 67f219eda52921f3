// What every successful administration change sets off, written once: the
// handlers call Changed after all the writes of a change have succeeded and
// before they answer.
#pragma once

#include <cstdint>

#include "internal/interfaces/service_provider.hpp"

namespace handler::admin {

// One change of the stored blog.
struct Change {
  enum class Record { Article, Tag };
  enum class Action { Added, Updated, Deleted };
  Record record;
  Action action;
  // The record's id; 0 where the store does not say (a new tag).
  std::int64_t id = 0;
};

// Empties the page cache, so readers see the change at once, and has the
// caches in front of the site (PURGE_URLS) drop their pages too.
void Changed(const interfaces::IServiceProvider& services, const Change& change);

}  // namespace handler::admin
