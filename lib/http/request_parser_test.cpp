// The request parser fed the way a connection feeds it: the head whole, then
// the body in whatever pieces arrive.
#include "lib/http/request_parser.hpp"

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

}  // namespace
}  // namespace http
