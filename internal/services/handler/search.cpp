// The search page's query, paging and view data; the index does the searching.
#include "internal/services/handler/search.hpp"

#include <algorithm>
#include <charconv>
#include <span>
#include <utility>

#include "internal/helpers/datetime.hpp"
#include "internal/helpers/xml_text.hpp"
#include "internal/server/site.hpp"
#include "lib/text/utf8.hpp"
#include "lib/view/html_text.hpp"

namespace handler {
namespace {

// Pages listed around the current one; the first and the last are always there.
constexpr std::size_t kPagesAround = 2;
// Far past any real result list; keeps the offset arithmetic small.
constexpr std::size_t kLastPage = 100000;

// The hits of one page as the template reads them.
class ResultsView final : public search::ResultSink {
 public:
  // Room for one full page is set aside up front; `expected` is a capacity hint, not a limit, so
  // Add still takes more hits than that.
  explicit ResultsView(std::size_t expected) { hits_.reserve(expected); }

  // The total counts the matches of the whole query, while the list holds one page of them; the
  // page count is worked out from this number, not from the list.
  void Total(std::size_t total) override { total_ = total; }
  void Add(const search::HitView& hit) override {
    std::string date, iso;
    // A hit whose time can't be parsed stays in the results with both date strings empty, so one
    // bad date doesn't cost the reader the page.
    if (auto parsed = helpers::ParseDateTime(hit.publishTime)) {
      date = helpers::FormatDateStr(*parsed);
      iso = helpers::FormatDateTimeRFC3339(*parsed);
    }
    view::Map record;
    record.emplace("URL", hit.url);
    record.emplace("Title", hit.title);
    record.emplace("PublishTime", std::move(date));
    record.emplace("PublishTimeISO", std::move(iso));
    // TrustedHtml goes out without further escaping, so text may enter the snippet only through
    // SnippetHtml, which escapes each piece.
    record.emplace("Snippet", view::TrustedHtml{SnippetHtml(hit.snippet)});
    hits_.emplace_back(std::move(record));
  }

  std::size_t total() const noexcept { return total_; }
  // Not const, so that BuildSearchPage can move the finished list into the view data.
  view::List& hits() noexcept { return hits_; }

 private:
  // One text for the whole snippet rather than a record per piece: the pieces
  // escaped as the template escapes text, the query's words in <mark>.
  static std::string SnippetHtml(std::span<const search::SnippetPiece> pieces) {
    // 13 is the length of the opening and closing mark tags, 6 + 7. The extra eighth leaves room
    // for characters that grow when escaped; a longer result merely reallocates.
    std::size_t bytes = 0;
    for (const auto& piece : pieces) bytes += piece.text.size() + (piece.marked ? 13 : 0);
    std::string html;
    html.reserve(bytes + bytes / 8);
    for (const auto& piece : pieces) {
      if (piece.marked) html += "<mark>";
      view::AppendHtmlText(html, piece.text);
      if (piece.marked) html += "</mark>";
    }
    return html;
  }

  std::size_t total_ = 0;
  view::List hits_;
};

// 1, a gap, the pages around the current one, a gap, the last.
view::Value Pages(std::size_t current, std::size_t count) {
  // With 20 pages and page 10 current the list is 1, gap, 8 to 12, gap, 20. A current page past
  // the end, say 50 of 3, gives 1, gap, 3 and none marked as current.
  view::List pages;
  if (count <= 1) return pages;
  std::size_t previous = 0;
  for (std::size_t n = 1; n <= count; ++n) {
    // The lower bound is written as a sum because `current - kPagesAround` would wrap round for
    // pages 1 and 2, the type being unsigned.
    const bool shown =
        n == 1 || n == count || (n + kPagesAround >= current && n <= current + kPagesAround);
    if (!shown) continue;
    // A gap goes in as soon as one number is skipped: for page 5 the list runs 1, gap, 3, and the
    // gap stands for page 2 alone.
    if (previous != 0 && n > previous + 1) {
      view::Map gap;
      gap.emplace("Gap", true);
      pages.emplace_back(std::move(gap));
    }
    view::Map number;
    number.emplace("Number", static_cast<std::int64_t>(n));
    number.emplace("Current", n == current);
    pages.emplace_back(std::move(number));
    previous = n;
  }
  return pages;
}

// True for an empty query as well. Only these four ASCII characters count, so a no-break space
// makes a query that is searched.
bool IsBlank(std::string_view query) {
  return std::all_of(query.begin(), query.end(),
                     [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; });
}

}  // namespace

std::string SearchQuery(std::string_view q) {
  std::size_t end = 0;
  // Counting code points instead of bytes keeps the cut from splitting a character: 200 Cyrillic
  // letters keep all of their 400 bytes.
  for (std::size_t characters = 0; end < q.size() && characters < kSearchQueryCharacters;
       ++characters) {
    text::NextCodePoint(q, end);
  }
  return helpers::XmlText(q.substr(0, end));
}

std::size_t SearchPageNumber(std::string_view page) {
  std::size_t number = 0;
  const auto [end, ec] = std::from_chars(page.data(), page.data() + page.size(), number);
  // The whole text must be digits: "", "-1", "+2", "3x" and a number too big for size_t all give
  // page 1. "250000" parses and is lowered to 100000.
  if (ec != std::errc{} || end != page.data() + page.size() || number == 0) return 1;
  return std::min(number, kLastPage);
}

// `page` must be at least 1, as SearchPageNumber ensures; 0 would wrap in the offset below.
error::Result<SearchPage> BuildSearchPage(const interfaces::ISearch& search,
                                          const std::string& query, std::size_t page) {
  const bool blank = IsBlank(query);
  view::Map data;
  data.emplace("headTitle", site::kHeadTitle);
  data.emplace("metaTitle", blank ? std::string("Поиск") : "Поиск: " + query);
  data.emplace("pageTitle", "Поиск");
  data.emplace("noindex", true);
  data.emplace("searchQuery", query);
  // Returns before the index is asked, so the bare form counts as ready even while the index is
  // being built.
  if (blank) return SearchPage{view::MakeViewData(std::move(data))};
  ResultsView found(kSearchResultsPerPage);
  // Page 3 asks for 20 hits from offset 40. The outcome is threefold: an error, false while the
  // index isn't built, or true with `found` filled.
  auto ready = search.Find(query, (page - 1) * kSearchResultsPerPage, kSearchResultsPerPage, found);
  if (!ready) return error::Fail(std::move(ready.error()));
  if (!*ready) {
    data.emplace("notice", kSearchNotReady);
    return SearchPage{view::MakeViewData(std::move(data)), false};
  }
  data.emplace("searched", true);
  const std::size_t total = found.total();
  // Rounds up: 41 hits make 60 / 20 = 3 pages, and none make 19 / 20 = 0.
  const std::size_t pages = (total + kSearchResultsPerPage - 1) / kSearchResultsPerPage;
  data.emplace("total", static_cast<std::int64_t>(total));
  data.emplace("results", std::move(found.hits()));
  data.emplace("firstNumber", static_cast<std::int64_t>((page - 1) * kSearchResultsPerPage + 1));
  data.emplace("pages", Pages(page, pages));
  // A page past the end gets 0 for both neighbours, so page 9 of 3 offers no step back to page 8,
  // which doesn't exist either.
  data.emplace("previousPage", static_cast<std::int64_t>(page > 1 && page <= pages ? page - 1 : 0));
  data.emplace("nextPage", static_cast<std::int64_t>(page < pages ? page + 1 : 0));
  return SearchPage{view::MakeViewData(std::move(data))};
}

http::Handler SearchHandler(std::shared_ptr<interfaces::IServiceProvider> services) {
  return [services = std::move(services)](http::RequestContext& ctx) -> error::Result<void> {
    const std::string query = SearchQuery(ctx.FormValue("q", ""));
    const std::size_t page = SearchPageNumber(ctx.FormValue("page", "1"));
    auto built = BuildSearchPage(*services->GetSearchService(), query, page);
    if (!built) return error::Fail(std::move(built.error()));
    if (!built->ready) {
      // The index is still being built (seconds at start): a browser may ask again.
      ctx.SetStatus(503);
      ctx.SetHeader("Retry-After", "5");
    }
    // The not-ready page is rendered in full too, under the 503 set above.
    return ctx.Render("search", built->data, site::kLayout);
  };
}

http::Handler OpenSearchHandler(std::shared_ptr<interfaces::IServiceProvider> services) {
  const std::string& site = services->GetEnvService()->GetSiteURL();
  // The braces around searchTerms belong to the OpenSearch URL template: the browser puts the
  // user's words there, so they must reach the document unchanged.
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
