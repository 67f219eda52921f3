// Finds where a request's head ends as its bytes arrive, then parses the request with Beast into
// per-connection storage that is reused between requests.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include <boost/beast/http/basic_parser.hpp>

#include "lib/http/detail/request_state.hpp"

namespace http {

// The parts of one request. Cleared, not freed, between requests.
class RequestData {
 public:
  void Clear() noexcept;

  std::string_view MethodText() const noexcept { return View(method_); }
  std::string_view Target() const noexcept { return View(target_); }
  int Version() const noexcept { return version_; }
  // Valid once the header is complete; views into this object.
  const std::vector<HeaderView>& Headers() const noexcept { return headers_; }
  const std::string& Body() const noexcept { return body_; }
  // Frees the body's storage when it holds more than `keep` bytes, so a
  // connection that once read a large body does not hold on to it.
  void ReleaseBody(std::size_t keep) noexcept;

 private:
  friend class RequestParser;
  struct Slice {
    std::uint32_t pos = 0;
    std::uint32_t len = 0;
  };
  Slice Store(std::string_view text);
  std::string_view View(Slice s) const noexcept {
    return std::string_view(store_).substr(s.pos, s.len);
  }

  std::string store_;
  Slice method_;
  Slice target_;
  int version_ = 11;
  std::vector<std::pair<Slice, Slice>> fields_;
  std::vector<HeaderView> headers_;
  std::string body_;
};

// Finds the end of a request's head (request line and header fields) in the
// bytes received so far, however they were split on the way. Every line must
// end in CRLF: a bare LF or a bare CR is refused where it stands, since peers
// that read it differently disagree on where a request ends. One empty line
// before the request line is skipped. One scanner per request; Reset between.
class HeadScanner {
 public:
  enum class Status { NeedMore, Complete, BadLineEnd, TooLarge };

  void Reset() noexcept { *this = HeadScanner(); }
  // `bytes` is everything received for this request, from its first byte;
  // scanning resumes where the last call stopped. The head (the skipped empty
  // line not counted) must fit in `limit` bytes: `limit` bytes without its end
  // are TooLarge at once, since no further byte can make it fit.
  Status Scan(std::string_view bytes, std::size_t limit) noexcept;
  // Once Complete: the bytes of the empty line skipped before the request (0
  // or 2), and where the head ends (just after its empty line), counted from
  // the first byte given to Scan.
  std::size_t Skipped() const noexcept { return skipped_; }
  std::size_t End() const noexcept { return pos_; }

 private:
  std::size_t pos_ = 0;
  std::size_t skipped_ = 0;
  bool pendingCr_ = false;
  bool lineEmpty_ = true;
  bool leading_ = true;  // nothing but the first line's CR seen yet
};

// True when the unparsed rest of a chunked body (chunk lines, trailer) holds a bare LF.
bool HasBareLineFeed(std::string_view framing) noexcept;

// A Beast request parser that writes into a RequestData and closes the gaps
// Beast leaves to its user: a Transfer-Encoding other than a lone chunked or
// one that comes with HTTP/1.0, a missing or repeated Host on HTTP/1.1, a Host
// value outside the uri-host [":" port] grammar, and chunk extensions or
// trailers without bound. Expects the whole head in its first put (see
// HeadScanner). One parser per request.
class RequestParser final : public boost::beast::http::basic_parser<true> {
 public:
  using error_code = boost::beast::error_code;
  using string_view = boost::beast::string_view;

  // Limit on all chunk extensions of a request, and separately on its trailers.
  static constexpr std::size_t kChunkMetaLimit = 4096;

  RequestParser(RequestData& out, std::size_t bodyLimit);

  // False when `pending` (the bytes not consumed yet) must wait for more
  // before put: Beast 1.81 asserts when it resumes a trailer with fewer than
  // 5 bytes, which happens when a body's first chunk is its last chunk and
  // arrives in pieces.
  bool CanResume(std::string_view pending) const noexcept;

 private:
  void on_request_impl(boost::beast::http::verb, string_view method, string_view target,
                       int version, error_code& ec) override;
  void on_response_impl(int, string_view, int, error_code& ec) override;
  void on_field_impl(boost::beast::http::field name, string_view nameText, string_view value,
                     error_code& ec) override;
  void on_header_impl(error_code& ec) override;
  void on_body_init_impl(const boost::optional<std::uint64_t>& length, error_code& ec) override;
  std::size_t on_body_impl(string_view body, error_code& ec) override;
  void on_chunk_header_impl(std::uint64_t size, string_view extensions, error_code& ec) override;
  std::size_t on_chunk_body_impl(std::uint64_t remain, string_view body, error_code& ec) override;
  void on_finish_impl(error_code& ec) override;

  RequestData& out_;
  std::size_t bodyLimit_;
  bool headerDone_ = false;
  int hostCount_ = 0;
  bool transferEncoding_ = false;
  // Codings named by all Transfer-Encoding fields together, and whether the
  // last one was chunked.
  int codings_ = 0;
  bool lastCodingChunked_ = false;
  std::size_t extensionBytes_ = 0;
  std::size_t trailerBytes_ = 0;
};

}  // namespace http
