// The search page's query, paging and view data; the index does the searching.
#include "internal/services/handler/search.hpp"

#include <algorithm>
#include <charconv>
#include <utility>

#include "internal/helpers/datetime.hpp"
#include "internal/helpers/xml_text.hpp"
#include "internal/server/site.hpp"
#include "lib/text/utf8.hpp"

namespace handler {
namespace {

// Pages listed around the current one; the first and the last are always there.
constexpr std::size_t kPagesAround = 2;
// Far past any real result list; keeps the offset arithmetic small.
constexpr std::size_t kLastPage = 100000;

view::Value Snippet(const std::vector<search::SnippetPart>& parts) {
  view::List list;
  list.reserve(parts.size());
  for (const auto& part : parts)
    list.push_back(view::Map{{"Text", part.text}, {"Marked", part.marked}});
  return list;
}

view::Value Hit(const search::Hit& hit) {
  std::string date, iso;
  if (auto parsed = helpers::ParseDateTime(hit.publishTime)) {
    date = helpers::FormatDateStr(*parsed);
    iso = helpers::FormatDateTimeRFC3339(*parsed);
  }
  return view::Map{{"URL", hit.url},
                   {"Title", hit.title},
                   {"PublishTime", date},
                   {"PublishTimeISO", iso},
                   {"Snippet", Snippet(hit.snippet)}};
}

// 1, a gap, the pages around the current one, a gap, the last.
view::Value Pages(std::size_t current, std::size_t count) {
  view::List pages;
  if (count <= 1) return pages;
  std::size_t previous = 0;
  for (std::size_t n = 1; n <= count; ++n) {
    const bool shown =
        n == 1 || n == count || (n + kPagesAround >= current && n <= current + kPagesAround);
    if (!shown) continue;
    if (previous != 0 && n > previous + 1) pages.push_back(view::Map{{"Gap", true}});
    pages.push_back(view::Map{{"Number", static_cast<std::int64_t>(n)}, {"Current", n == current}});
    previous = n;
  }
  return pages;
}

bool IsBlank(std::string_view query) {
  return std::all_of(query.begin(), query.end(),
                     [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; });
}

}  // namespace

std::string SearchQuery(std::string_view q) {
  std::size_t end = 0;
  for (std::size_t characters = 0; end < q.size() && characters < kSearchQueryCharacters;
       ++characters) {
    text::NextCodePoint(q, end);
  }
  return helpers::XmlText(q.substr(0, end));
}

std::size_t SearchPageNumber(std::string_view page) {
  std::size_t number = 0;
  const auto [end, ec] = std::from_chars(page.data(), page.data() + page.size(), number);
  if (ec != std::errc{} || end != page.data() + page.size() || number == 0) return 1;
  return std::min(number, kLastPage);
}

view::ViewData BuildSearchPage(const std::string& query, std::size_t page,
                               const std::optional<search::Results>& results) {
  const bool blank = IsBlank(query);
  view::Map data{
      {"headTitle", site::kHeadTitle},
      {"metaTitle", blank ? std::string("Поиск") : "Поиск: " + query},
      {"pageTitle", "Поиск"},
      {"noindex", true},
      {"searchQuery", query},
  };
  if (blank) return view::MakeViewData(std::move(data));
  if (!results) {
    data.emplace("notice", kSearchNotReady);
    return view::MakeViewData(std::move(data));
  }
  data.emplace("searched", true);
  view::List hits;
  hits.reserve(results->hits.size());
  for (const auto& hit : results->hits) hits.push_back(Hit(hit));
  const std::size_t pages = (results->total + kSearchResultsPerPage - 1) / kSearchResultsPerPage;
  data.emplace("total", static_cast<std::int64_t>(results->total));
  data.emplace("results", std::move(hits));
  data.emplace("firstNumber", static_cast<std::int64_t>((page - 1) * kSearchResultsPerPage + 1));
  data.emplace("pages", Pages(page, pages));
  data.emplace("previousPage", static_cast<std::int64_t>(page > 1 && page <= pages ? page - 1 : 0));
  data.emplace("nextPage", static_cast<std::int64_t>(page < pages ? page + 1 : 0));
  return view::MakeViewData(std::move(data));
}

http::Handler SearchHandler(std::shared_ptr<interfaces::IServiceProvider> services) {
  return [services = std::move(services)](http::RequestContext& ctx) -> error::Result<void> {
    const std::string query = SearchQuery(ctx.FormValue("q", ""));
    const std::size_t page = SearchPageNumber(ctx.FormValue("page", "1"));
    std::optional<search::Results> results;
    if (!IsBlank(query)) {
      auto found = services->GetSearchService()->Find(query, (page - 1) * kSearchResultsPerPage,
                                                      kSearchResultsPerPage);
      if (!found) return error::Fail(std::move(found.error()));
      results = std::move(*found);
      if (!results) {
        // The index is still being built (seconds at start): a browser may ask again.
        ctx.SetStatus(503);
        ctx.SetHeader("Retry-After", "5");
      }
    }
    const auto data = BuildSearchPage(query, page, results);
    return ctx.Render("search", data, site::kLayout);
  };
}

http::Handler OpenSearchHandler(std::shared_ptr<interfaces::IServiceProvider> services) {
  const std::string& site = services->GetEnvService()->GetSiteURL();
  auto data = view::MakeViewData({
      {"siteURL", site},
      {"searchURL", site + "/search?q={searchTerms}"},
      {"selfURL", site + "/opensearch.xml"},
  });
  return [data = std::move(data)](http::RequestContext& ctx) -> error::Result<void> {
    auto rendered = ctx.Render("opensearch.xml", data, {});
    if (rendered) ctx.SetHeader("Content-Type", "application/opensearchdescription+xml");
    return rendered;
  };
}

}  // namespace handler
