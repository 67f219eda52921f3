// What every successful administration change sets off, written once: the
// handlers call Changed after all the writes of a change have succeeded and
// before they answer.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "internal/interfaces/service_provider.hpp"
#include "lib/context/context.hpp"

namespace handler::admin {

// One change of the stored blog.
struct Change {
  enum class Record { Article, Tag };
  enum class Action { Added, Updated, Deleted };
  Record record;
  Action action;
  // The record's id; 0 where the store does not say (a new tag).
  std::int64_t id = 0;
  // Its address, which names a record without an id.
  std::string_view address = {};
};

// "admin: article 7 updated", or for a record without an id "admin: tag
// added, address go" (control characters of the address as blanks).
std::string ChangeLogLine(const Change& change);

// Empties the page cache, has the caches in front of the site (PURGE_URLS)
// drop their pages too, and brings the search index up to date, so readers
// see the change at once: an article is indexed again (or dropped), and a tag
// renamed or deleted has its articles indexed again. `ctx` may block (the
// index reads the articles). A registry without a search index (a tool, a
// test) skips that part. Then it writes the change's log line: the trace of
// who changed what stays even without mail.
void Changed(const context::Context& ctx, const interfaces::IServiceProvider& services,
             const Change& change);

}  // namespace handler::admin
