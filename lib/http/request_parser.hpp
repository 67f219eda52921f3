// Parses one request with Beast into per-connection storage that is reused between requests.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include <boost/beast/http/basic_parser.hpp>

#include "lib/http/request_state.hpp"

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

 private:
  friend class RequestParser;
  struct Slice {
    std::uint32_t pos = 0;
    std::uint32_t len = 0;
  };
  Slice Store(std::string_view text);
  std::string_view View(Slice s) const noexcept { return std::string_view(store_).substr(s.pos, s.len); }

  std::string store_;
  Slice method_;
  Slice target_;
  int version_ = 11;
  std::vector<std::pair<Slice, Slice>> fields_;
  std::vector<HeaderView> headers_;
  std::string body_;
};

// A Beast request parser that writes into a RequestData and closes the gaps
// Beast leaves to its user: a Transfer-Encoding that does not end in chunked
// or comes with HTTP/1.0, a missing or repeated Host on HTTP/1.1, and chunk
// extensions or trailers without bound. One parser per request.
class RequestParser final : public boost::beast::http::basic_parser<true> {
 public:
  using error_code = boost::beast::error_code;
  using string_view = boost::beast::string_view;

  // Limit on all chunk extensions of a request, and separately on its trailers.
  static constexpr std::size_t kChunkMetaLimit = 4096;

  RequestParser(RequestData& out, std::size_t bodyLimit);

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
  std::size_t extensionBytes_ = 0;
  std::size_t trailerBytes_ = 0;
};

}  // namespace http
