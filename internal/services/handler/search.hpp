// The search page at "/search" and the OpenSearch description at "/opensearch.xml".
#pragma once

#include <cstddef>
#include <memory>
#include <string>
#include <string_view>

#include "internal/interfaces/search.hpp"
#include "internal/interfaces/service_provider.hpp"
#include "lib/error/error.hpp"
#include "lib/http/context.hpp"
#include "lib/view/value.hpp"

namespace handler {

inline constexpr std::size_t kSearchResultsPerPage = 20;
inline constexpr std::size_t kSearchQueryCharacters = 200;
// What the page says while the index is still being built.
inline constexpr std::string_view kSearchNotReady = "Поиск скоро заработает";

// The query as the page uses it: `q` cut to kSearchQueryCharacters characters,
// ill-formed UTF-8 and control characters replaced by U+FFFD.
std::string SearchQuery(std::string_view q);

// The page number from `page`: a decimal number from 1, else 1.
std::size_t SearchPageNumber(std::string_view page);

// The view data of "search" for `query` (blank: the form alone) and page
// `page`, with the results `search` finds; `ready` is false while the index is
// not built yet (the page then says so). Keys: the head's "headTitle",
// "metaTitle", "pageTitle" and "noindex"; "searchQuery"; "notice" while not
// ready; "searched", "total", "firstNumber", "results" (each "URL", "Title",
// "PublishTime", "PublishTimeISO" and "Snippet": trusted HTML, the escaped text
// with the query's words in <mark>), "pages" (each "Number", "Current",
// "Gap"), "previousPage" and "nextPage" (0 for none). Fails when the search does.
struct SearchPage {
  view::ViewData data;
  bool ready = true;
};
error::Result<SearchPage> BuildSearchPage(const interfaces::ISearch& search,
                                          const std::string& query, std::size_t page);

// Answers GET and HEAD of "/search?q=...&page=N" in the reader layout, never
// through the page cache (each query is its own page): 20 results a page, 503
// with "Retry-After" while the index is being built. Runs on the network
// thread: the index is in memory.
http::Handler SearchHandler(std::shared_ptr<interfaces::IServiceProvider> services);

// Renders "opensearch.xml" alone as "application/opensearchdescription+xml":
// the search page of the site's public origin. Built once.
http::Handler OpenSearchHandler(std::shared_ptr<interfaces::IServiceProvider> services);

}  // namespace handler
