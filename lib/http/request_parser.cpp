/*
 * Turns Beast's parse callbacks into a filled RequestData. The request line and fields are
 * appended to one string and remembered as offsets, which become string views once the header
 * ends. Body bytes go to a string of their own, so those views stay valid while the body arrives.
 * An error set in a callback stops the parse.
 */
#include "lib/http/request_parser.hpp"

#include <algorithm>

#include <boost/beast/http/error.hpp>
#include <boost/beast/http/field.hpp>

namespace http {

namespace beast_http = boost::beast::http;

void RequestData::Clear() noexcept {
  store_.clear();
  method_ = {};
  target_ = {};
  version_ = 11;
  fields_.clear();
  headers_.clear();
  body_.clear();
}

RequestData::Slice RequestData::Store(std::string_view text) {
  // The position is read before the append, and kept as an offset because growing store_ may move
  // its characters.
  Slice s{static_cast<std::uint32_t>(store_.size()), static_cast<std::uint32_t>(text.size())};
  store_.append(text);
  return s;
}

RequestParser::RequestParser(RequestData& out, std::size_t bodyLimit)
    : out_(out), bodyLimit_(bodyLimit) {
  // The connection enforces the header limit over request line and fields
  // together; Beast would apply it to each of them separately.
  header_limit(0xFFFFFFFFu);
  body_limit(bodyLimit);
  // Eager parsing lets one put() run on into the next element instead of stopping after the header
  // or a chunk.
  eager(true);
}

void RequestParser::on_request_impl(beast_http::verb, string_view method, string_view target,
                                    int version, error_code&) {
  out_.method_ = out_.Store(method);
  out_.target_ = out_.Store(target);
  out_.version_ = version;
}

void RequestParser::on_response_impl(int, string_view, int, error_code& ec) {
  ec = beast_http::error::bad_method;
}

void RequestParser::on_field_impl(beast_http::field name, string_view nameText, string_view value,
                                  error_code& ec) {
  if (headerDone_) {
    // Trailer fields are read and dropped.
    trailerBytes_ += nameText.size() + value.size() + 4;
    if (trailerBytes_ > kChunkMetaLimit) ec = beast_http::error::bad_field;
    return;
  }
  if (name == beast_http::field::host) ++hostCount_;
  if (name == beast_http::field::transfer_encoding) transferEncoding_ = true;
  // The value may live in Beast's scratch buffer (folded lines), so copy now.
  auto n = out_.Store(nameText);
  auto v = out_.Store(value);
  out_.fields_.emplace_back(n, v);
}

void RequestParser::on_header_impl(error_code& ec) {
  headerDone_ = true;
  if (transferEncoding_ && (out_.version_ < 11 || !chunked())) {
    ec = beast_http::error::bad_transfer_encoding;
    return;
  }
  // HTTP/1.1 needs exactly one Host; HTTP/1.0 may send none, but two are refused there as well.
  if (out_.version_ >= 11 ? hostCount_ != 1 : hostCount_ > 1) {
    ec = beast_http::error::bad_field;
    return;
  }
  // Views can be made now because store_ has stopped growing: later fields are trailers, which
  // on_field_impl drops before storing.
  out_.headers_.reserve(out_.fields_.size());
  for (const auto& [n, v] : out_.fields_) out_.headers_.push_back({out_.View(n), out_.View(v)});
}

void RequestParser::on_body_init_impl(const boost::optional<std::uint64_t>& length, error_code&) {
  // A chunked body has no announced length and reserves nothing here; the minimum keeps a huge
  // announced length from reserving more than bodyLimit_.
  if (length) out_.body_.reserve(static_cast<std::size_t>(std::min<std::uint64_t>(*length, bodyLimit_)));
}

std::size_t RequestParser::on_body_impl(string_view body, error_code&) {
  out_.body_.append(body.data(), body.size());
  return body.size();
}

// The sum runs over all chunks of the request: two extensions of 2048 bytes pass, one byte more
// fails.
void RequestParser::on_chunk_header_impl(std::uint64_t, string_view extensions, error_code& ec) {
  extensionBytes_ += extensions.size();
  if (extensionBytes_ > kChunkMetaLimit) ec = beast_http::error::bad_chunk_extension;
}

std::size_t RequestParser::on_chunk_body_impl(std::uint64_t, string_view body, error_code&) {
  out_.body_.append(body.data(), body.size());
  return body.size();
}

void RequestParser::on_finish_impl(error_code&) {}

}  // namespace http
