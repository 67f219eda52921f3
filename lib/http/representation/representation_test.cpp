// Content negotiation, the compressed variants and the conditional answers.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "lib/http/representation/answer.hpp"
#include "lib/http/representation/http_date.hpp"
#include "lib/http/testing.hpp"
#include "tests/support/content_coding.hpp"

namespace http::representation {
namespace {

using http::testing::FakeExchange;

// Tests the path from a request's headers to the bytes sent: reading Accept-Encoding, building and
// choosing variants, matching entity tags, and Represent, which joins them. Expected results sit
// mostly in tables, with the header as the failure label. Page supplies compressible text and Ask
// runs one request through a fake exchange. Compressed bodies are checked by decoding them here; a
// body that cannot be decoded becomes a fixed text, so the comparison with the page fails visibly.
std::string Decompress(Coding coding, const std::string& body) {
  return testsupport::Decode(coding == Coding::Identity ? "" : CodingName(coding), body)
      .value_or("(does not decode)");
}

// A page-like text that compresses well.
std::string Page(std::size_t size) {
  std::string text;
  for (int i = 0; text.size() < size; ++i) {
    text += "<p class=\"article\">Статья номер " + std::to_string(i) + " про каналы Go.</p>\n";
  }
  // The loop overshoots, and this cuts to the exact byte count, which the tests around
  // kMinCompressed depend on. The cut may split a Cyrillic letter, which does not matter to
  // compressors working on bytes.
  text.resize(size);
  return text;
}

TEST(AcceptEncoding, QValuesStarAndIdentity) {
  struct Case {
    const char* header;  // nullptr: no header at all
    bool identity, gzip, br, zstd;
  };
  // A star speaks only for codings the header does not name: "gzip;q=0, *" refuses gzip but allows
  // br and zstd. Identity stays allowed unless it is refused by name or by "*;q=0"; refusing br
  // and gzip alone does not touch it. Any weight above zero allows a coding, even 0.001.
  const Case cases[] = {
      {nullptr, true, false, false, false},
      {"", true, false, false, false},
      {"gzip, deflate, br", true, true, true, false},
      {"GZIP;Q=0.5, Br;q=1.0, zstd", true, true, true, true},
      {"x-gzip", true, true, false, false},
      {"br;q=0, gzip;q=0.000", true, false, false, false},
      {"br;q=0.001", true, false, true, false},
      {"*", true, true, true, true},
      {"*;q=0", false, false, false, false},
      {"*;q=0, br", false, false, true, false},
      {"identity;q=0, gzip", false, true, false, false},
      {"gzip;q=0, *", true, false, true, true},
      {"br;level=4;q=0.3 , gzip ; q=0", true, false, true, false},
      {"br;q=nonsense, gzip;q=2", true, true, true, false},  // unreadable: weight 1
      {" , ,br,", true, false, true, false},
      {"compress, deflate", true, false, false, false},
  };
  for (const Case& c : cases) {
    // The second argument tells a missing header from an empty one, since both arrive as empty
    // text.
    const AcceptedCodings accepted =
        ReadAcceptEncoding(c.header ? c.header : "", c.header != nullptr);
    const std::string label = c.header ? c.header : "(none)";
    EXPECT_EQ(accepted.Allows(Coding::Identity), c.identity) << label;
    EXPECT_EQ(accepted.Allows(Coding::Gzip), c.gzip) << label;
    EXPECT_EQ(accepted.Allows(Coding::Brotli), c.br) << label;
    EXPECT_EQ(accepted.Allows(Coding::Zstd), c.zstd) << label;
  }
}

TEST(Variants, CompressedFormsDecodeToTheIdentityAndAreSmaller) {
  const std::string page = Page(25000);
  const Variants variants = Variants::Of(page, true);
  // Identity plus the three codings of kCompressions; a coding whose output was no smaller than
  // the page would be missing.
  ASSERT_EQ(variants.All().size(), 4u);
  EXPECT_EQ(variants.Identity().body, page);
  std::vector<std::string> tags;
  for (const Variant& v : variants.All()) {
    EXPECT_EQ(Decompress(v.coding, v.body), page) << CodingName(v.coding);
    EXPECT_LE(v.body.size(), page.size());
    tags.push_back(v.etag);
  }
  // Strong, quoted, one per coding, and the same for the same bytes.
  std::sort(tags.begin(), tags.end());
  // unique finds only neighbouring duplicates, so it relies on the sort above; getting end() back
  // means no two tags are equal.
  EXPECT_EQ(std::unique(tags.begin(), tags.end()), tags.end());
  for (const std::string& tag : tags)
    EXPECT_TRUE(tag.size() > 2 && tag.front() == '"' && tag.back() == '"');
  EXPECT_EQ(Variants::Of(page, true).Identity().etag, variants.Identity().etag);
  // One added space must change the tag, or a client could keep an old page.
  EXPECT_NE(Variants::Of(page + " ", true).Identity().etag, variants.Identity().etag);

  // The smallest allowed one wins.
  AcceptedCodings gzipOnly;
  gzipOnly.Set(Coding::Gzip, true);
  EXPECT_EQ(variants.For(gzipOnly).coding, Coding::Gzip);
  AcceptedCodings all = ReadAcceptEncoding("gzip, br, zstd", true);
  for (const Variant& v : variants.All()) EXPECT_GE(v.body.size(), variants.For(all).body.size());
  // With no compressed coding allowed, For falls back to the identity variant.
  EXPECT_EQ(variants.For(AcceptedCodings{}).coding, Coding::Identity);
}

TEST(Variants, SmallOrIncompressibleBodiesStayIdentityOnly) {
  // The limit is inclusive: 1023 bytes stay as they are, 1024 are compressed.
  EXPECT_FALSE(Variants::Of(Page(Variants::kMinCompressed - 1), true).Varies());
  EXPECT_TRUE(Variants::Of(Page(Variants::kMinCompressed), true).Varies());
  EXPECT_FALSE(Variants::Of(Page(5000), false).Varies());
  // Random bytes do not get smaller: no coding is kept.
  std::string noise(5000, '\0');
  std::uint32_t x = 12345;
  // The top byte is taken because the low byte of such a generator repeats within 256 steps, which
  // would compress well. The fixed seed gives the same noise on every run, and the unsigned
  // product wraps by definition.
  for (char& c : noise) c = static_cast<char>((x = x * 1664525 + 1013904223) >> 24);
  EXPECT_FALSE(Variants::Of(noise, true).Varies());
}

TEST(NoneMatch, ListsStarAndWeakComparison) {
  const char* tag = "\"abc-br\"";
  // A W/ prefix is ignored and empty list items are skipped, but the quoted tag must match whole:
  // neither the shorter "abc" nor a tag lacking a quote counts.
  const struct {
    const char* header;
    bool matches;
  } cases[] = {
      {"\"abc-br\"", true},
      {"W/\"abc-br\"", true},
      {"\"x\", W/\"abc-br\" ,\"y\"", true},
      {"*", true},
      {" * ", true},
      {"\"abc\"", false},
      {"abc-br", false},
      {"\"abc-br", false},
      {"", false},
      {"\"x\",,  \"abc-br\"", true},
  };
  for (const auto& c : cases) EXPECT_EQ(NoneMatchLists(c.header, tag), c.matches) << c.header;
}

// One request through Represent; the outcome as a client sees it.
struct Answered {
  int status;
  std::string encoding, etag, vary, contentType, body;
};

// A null variant from Represent means 304 with no body to set, so the status is derived from it.
// Otherwise the caller has to set the body, as done here. The headers are copied into strings
// because the exchange ends with this function.
Answered Ask(const Variants& variants, FakeExchange::HeaderList headers, const Caching& caching) {
  FakeExchange ex(Method::Get, "/page", std::move(headers));
  const Variant* variant = Represent(ex.Context(), variants, caching);
  if (variant != nullptr) ex.Context().SetBody(variant->body);
  return {variant == nullptr ? 304 : ex.Status(), std::string(ex.Header("Content-Encoding")),
          std::string(ex.Header("ETag")),         std::string(ex.Header("Vary")),
          std::string(ex.Header("Content-Type")), std::string(ex.Body())};
}

TEST(Represent, NegotiatesAndAnswersConditionalRequests) {
  const Variants variants = Variants::Of(Page(8000), true);
  const std::time_t modified = 784111777;
  // lastModified and modified name the same instant, once as header text and once as the number to
  // compare.
  const Caching caching{.contentType = "application/atom+xml",
                        .cacheControl = "public, max-age=3600",
                        .lastModified = "Sun, 06 Nov 1994 08:49:37 GMT",
                        .modified = modified};
  const std::string identityTag = variants.Identity().etag;
  const std::string brTag = variants.For(ReadAcceptEncoding("br", true)).etag;

  // No negotiation and no validators: the identity bytes.
  Answered plain = Ask(variants, {}, caching);
  EXPECT_EQ(plain.status, 200);
  EXPECT_EQ(plain.encoding, "");
  EXPECT_EQ(plain.etag, identityTag);
  // Vary is expected even on the identity answer, because another Accept-Encoding would have
  // received other bytes.
  EXPECT_EQ(plain.vary, "Accept-Encoding");
  EXPECT_EQ(plain.contentType, "application/atom+xml");
  EXPECT_EQ(plain.body, variants.Identity().body);

  Answered br = Ask(variants, {{"Accept-Encoding", "gzip, br"}}, caching);
  // The order in the header does not decide: br is expected because it is the smallest allowed
  // form of this page.
  EXPECT_EQ(br.encoding, "br");
  EXPECT_EQ(br.etag, brTag);
  EXPECT_EQ(Decompress(Coding::Brotli, br.body), variants.Identity().body);

  const std::string later = FormatHttpDate(modified + 60);
  const std::string earlier = FormatHttpDate(modified - 1);
  // Tags are compared with the variant this request would get, so the same identity tag gives 304
  // without Accept-Encoding and 200 with br. For dates, the modification time itself still gives
  // 304 and one second earlier gives 200.
  const struct {
    FakeExchange::HeaderList headers;
    int status;
  } conditional[] = {
      {{{"If-None-Match", identityTag}}, 304},
      {{{"If-None-Match", "W/" + identityTag}}, 304},
      {{{"If-None-Match", "\"other\", " + identityTag}}, 304},
      {{{"If-None-Match", "*"}}, 304},
      // Each coding has its own tag: the identity's does not match the br answer.
      {{{"If-None-Match", identityTag}, {"Accept-Encoding", "br"}}, 200},
      {{{"If-None-Match", brTag}, {"Accept-Encoding", "br"}}, 304},
      {{{"If-Modified-Since", later}}, 304},
      {{{"If-Modified-Since", FormatHttpDate(modified)}}, 304},
      {{{"If-Modified-Since", earlier}}, 200},
      {{{"If-Modified-Since", "not a date"}}, 200},
      // If-None-Match decides alone when present.
      {{{"If-None-Match", "\"other\""}, {"If-Modified-Since", later}}, 200},
  };
  for (const auto& c : conditional) {
    Answered a = Ask(variants, c.headers, caching);
    // The first header's value labels a failing row.
    EXPECT_EQ(a.status, c.status) << c.headers.front().second;
    // A 304 still carries the tag and Vary, but neither body nor Content-Type.
    if (c.status == 304) {
      EXPECT_EQ(a.body, "");
      EXPECT_EQ(a.contentType, "") << "a 304 carries no Content-Type";
      EXPECT_FALSE(a.etag.empty());
      EXPECT_EQ(a.vary, "Accept-Encoding");
    }
  }

  // A resource without Last-Modified ignores If-Modified-Since.
  Caching page = caching;
  // Only the text is cleared; `modified` keeps its value, so the 200 shows that the empty
  // lastModified alone turns the date check off.
  page.lastModified = {};
  EXPECT_EQ(Ask(variants, {{"If-Modified-Since", later}}, page).status, 200);
  // Nothing varies for one variant, so Vary stays unset.
  EXPECT_EQ(Ask(Variants::Of("short", true), {{"Accept-Encoding", "br"}}, caching).vary, "");
}

}  // namespace
}  // namespace http::representation
