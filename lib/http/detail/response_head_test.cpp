// Status lines, header blocks and the cached Date header.
#include "lib/http/detail/response_head.hpp"

#include <gtest/gtest.h>

#include <string>

#include "lib/http/testing.hpp"

namespace http {
namespace {

TEST(HttpDateTest, FormatsInEnglishAndGmt) {
  char text[29];
  FormatHttpDate(784111777, text);
  EXPECT_EQ(std::string_view(text, sizeof text), "Sun, 06 Nov 1994 08:49:37 GMT");
  // The last second of 2099 reaches the final entry of the month table and the largest day, hour,
  // minute and second values of an ordinary date.
  FormatHttpDate(4102444799, text);
  EXPECT_EQ(std::string_view(text, sizeof text), "Thu, 31 Dec 2099 23:59:59 GMT");
  // The current time has no fixed text to compare with, so only its shape is checked.
  EXPECT_TRUE(testing::IsImfFixdate(CurrentHttpDate())) << CurrentHttpDate();
}

// Returns the head with the date value replaced by "*", so that tests can compare whole strings.
std::string Head(testing::FakeExchange& ex, std::size_t length, HeadOptions options = {}) {
  std::string out;
  AppendResponseHead(detail::StateOf(ex.Context()), length, options, out);
  // Date changes; the rest is fixed.
  const std::size_t date = out.find("Date: ");
  // "Date: " is six characters long; the replaced span runs from just after it to the end of that
  // line.
  if (date != std::string::npos) out.replace(date + 6, out.find("\r\n", date) - date - 6, "*");
  return out;
}

TEST(ResponseHeadTest, FramingBelongsToTheServer) {
  testing::FakeExchange ex(Method::Get, "/");
  // Nothing is set on this exchange, so the default type and the passed length appear.
  EXPECT_EQ(Head(ex, 5),
            "HTTP/1.1 200 OK\r\nDate: *\r\nContent-Type: text/plain; charset=utf-8\r\n"
            "Content-Length: 5\r\n\r\n");

  // The same exchange goes on with its own headers. The 999 and the "upgrade" must vanish,
  // replaced by the length passed to Head and by the close that keepAlive = false asks for.
  ex.Context().SetStatus(302);
  ex.Context().SetHeader("Location", "/admin");
  ex.Context().SetHeader("Content-Type", "text/html; charset=utf-8");
  ex.Context().SetHeader("Content-Length", "999");
  ex.Context().SetHeader("Connection", "upgrade");
  EXPECT_EQ(
      Head(ex, 0, {.keepAlive = false}),
      "HTTP/1.1 302 Found\r\nDate: *\r\nLocation: /admin\r\n"
      "Content-Type: text/html; charset=utf-8\r\nContent-Length: 0\r\nConnection: close\r\n\r\n");

  // A 204 gets no type or length line, but the Connection line does not depend on a body and still
  // appears.
  testing::FakeExchange empty(Method::Options, "/");
  empty.Context().SetStatus(204);
  empty.Context().SetHeader("Vary", "Origin");
  EXPECT_EQ(Head(empty, 0, {.keepAlive = true, .announceKeepAlive = true}),
            "HTTP/1.1 204 No Content\r\nDate: *\r\nVary: Origin\r\nConnection: keep-alive\r\n\r\n");

  testing::FakeExchange odd(Method::Get, "/");
  odd.Context().SetStatus(299);
  // The line is 34 characters: 13 up to the phrase, 19 for the phrase and 2 for the line end.
  EXPECT_EQ(Head(odd, 1).substr(0, 34), "HTTP/1.1 299 Unknown Status Code\r\n");
}

// The server's own headers go on every answer, HTML ones only on HTML
// answers, and never over a header the answer sets itself.
TEST(ResponseHeadTest, AddedHeadersGoWhereTheAnswerHasNone) {
  const HeaderList answer = {{"X-Content-Type-Options", "nosniff"}};
  const HeaderList html = {{"Referrer-Policy", "strict-origin-when-cross-origin"}};
  // Holds pointers to the two lists above, which therefore have to outlive each use of options.
  const HeadOptions options{.answerHeaders = &answer, .htmlHeaders = &html};
  struct Case {
    const char* contentType;  // nullptr: none set
    const char* ownPolicy;    // nullptr: none set
    const char* want;         // the header block between Date and Content-Length
  };
  // The rows cover no type (the default is not HTML, and its line follows the added headers), a
  // type in mixed case, a policy the response sets itself, and a type that contains "html" without
  // starting with "text/html".
  const Case cases[] = {
      {nullptr, nullptr,
       "X-Content-Type-Options: nosniff\r\nContent-Type: text/plain; charset=utf-8\r\n"},
      {"Text/HTML; charset=utf-8", nullptr,
       "Content-Type: Text/HTML; charset=utf-8\r\nX-Content-Type-Options: nosniff\r\n"
       "Referrer-Policy: strict-origin-when-cross-origin\r\n"},
      {"text/html", "no-referrer",
       "Content-Type: text/html\r\nReferrer-Policy: no-referrer\r\n"
       "X-Content-Type-Options: nosniff\r\n"},
      {"application/xhtml", nullptr,
       "Content-Type: application/xhtml\r\nX-Content-Type-Options: nosniff\r\n"},
  };
  for (const Case& c : cases) {
    // A fresh exchange for each row keeps one row's headers out of the next.
    testing::FakeExchange ex(Method::Get, "/");
    if (c.contentType != nullptr) ex.Context().SetHeader("Content-Type", c.contentType);
    if (c.ownPolicy != nullptr) ex.Context().SetHeader("Referrer-Policy", c.ownPolicy);
    EXPECT_EQ(Head(ex, 1, options),
              std::string("HTTP/1.1 200 OK\r\nDate: *\r\n") + c.want + "Content-Length: 1\r\n\r\n")
        << (c.contentType ? c.contentType : "(none)");
  }
}

}  // namespace
}  // namespace http
