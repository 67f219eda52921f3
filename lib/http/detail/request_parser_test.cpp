// The request parser fed the way a connection feeds it: the head whole, then
// the body in whatever pieces arrive.
#include "lib/http/detail/request_parser.hpp"

#include <gtest/gtest.h>

#include <string>
#include <string_view>

namespace http {
namespace {

// Feeds `body` one more byte at a time after the head, handing the parser
// everything it has not consumed, as the connection does. Returns whether
// the request completed without error.
bool FeedBytewise(std::string_view head, std::string_view body, RequestData& data) {
  RequestParser parser(data, 1 << 20);
  boost::beast::error_code ec;
  parser.put(boost::asio::buffer(head.data(), head.size()), ec);
  if (ec && ec != boost::beast::http::error::need_more) return false;
  std::size_t consumed = 0;
  for (std::size_t arrived = 1; arrived <= body.size(); ++arrived) {
    const std::string_view pending = body.substr(consumed, arrived - consumed);
    if (!parser.CanResume(pending)) continue;
    consumed += parser.put(boost::asio::buffer(pending.data(), pending.size()), ec);
    if (ec && ec != boost::beast::http::error::need_more) return false;
  }
  return parser.is_done();
}

TEST(RequestParser, ChunkedBodiesCompleteWhenFedByteByByte) {
  const std::string_view head = "PUT /x HTTP/1.1\r\nHost: a\r\nTransfer-Encoding: chunked\r\n\r\n";
  struct Case {
    const char* body;
    const char* decoded;
  };
  // The first two end in a trailer resumed from the last-chunk line alone.
  const Case cases[] = {
      {"0\r\n\r\n", ""},
      {"0\r\nT: x\r\n\r\n", ""},
      {"00\r\n\r\n", ""},
      {"3\r\nabc\r\n0\r\nT: x\r\n\r\n", "abc"},
      {"0a;e=1\r\n0123456789\r\n0\r\n\r\n", "0123456789"},
  };
  for (const Case& c : cases) {
    RequestData data;
    EXPECT_TRUE(FeedBytewise(head, c.body, data)) << c.body;
    EXPECT_EQ(data.Body(), c.decoded) << c.body;
  }
}

// The scanner's answer for a head, given whole and given one byte more at a
// time (as bytes trickle in), with a limit of 32 bytes.
TEST(HeadScanner, SameAnswerHoweverTheBytesArrive) {
  using S = HeadScanner::Status;
  const std::string fits = "GET / HTTP/1.1\r\nHost: abcdef\r\n\r\n";  // 32 bytes
  struct Case {
    std::string bytes;
    S status;
  };
  const Case cases[] = {
      {fits, S::Complete},
      {"\r\n" + fits, S::Complete},  // one empty line first
      {fits.substr(0, 31), S::NeedMore},
      {"GET / HTTP/1.1\r\nHost: abcdefg\r\n\r\n", S::TooLarge},  // 33 bytes
      {std::string(32, 'a'), S::TooLarge},                       // the limit filled, no end
      {std::string(31, 'a') + "\r", S::TooLarge},
      {"GET / HTTP/1.1\nHost: a\r\n\r\n", S::BadLineEnd},
      {"GET / HTTP/1.1\rHost: a\r\n\r\n", S::BadLineEnd},
      {"\r\n\r\nGET / HTTP/1.1\r\n\r\n", S::Complete},  // the second empty line ends it
  };
  for (const Case& c : cases) {
    HeadScanner whole;
    EXPECT_EQ(whole.Scan(c.bytes, 32), c.status) << c.bytes;
    HeadScanner trickled;
    S status = S::NeedMore;
    for (std::size_t n = 1; n <= c.bytes.size() && status == S::NeedMore; ++n) {
      status = trickled.Scan(std::string_view(c.bytes).substr(0, n), 32);
    }
    EXPECT_EQ(status, c.status) << c.bytes;
    if (c.status == S::Complete) {
      EXPECT_EQ(whole.End(), trickled.End()) << c.bytes;
      EXPECT_EQ(whole.Skipped(), trickled.Skipped()) << c.bytes;
    }
  }
}

}  // namespace
}  // namespace http
