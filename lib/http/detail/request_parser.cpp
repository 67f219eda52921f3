#include "lib/http/detail/request_parser.hpp"

#include <algorithm>

#include <boost/beast/http/error.hpp>
#include <boost/beast/http/field.hpp>

#include "lib/text/ascii.hpp"

namespace http {

namespace beast_http = boost::beast::http;

namespace {

bool IsDigit(char c) noexcept { return c >= '0' && c <= '9'; }
bool IsAlpha(char c) noexcept { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool IsUnreserved(char c) noexcept {
  return IsAlpha(c) || IsDigit(c) || c == '-' || c == '.' || c == '_' || c == '~';
}
bool IsSubDelim(char c) noexcept {
  return std::string_view("!$&'()*+,;=").find(c) != std::string_view::npos;
}

// reg-name of RFC 3986: unreserved, pct-encoded and sub-delims. A comma is
// refused although the grammar allows it: Host holds one value, and "a,b"
// reads as two Host fields joined into a list.
bool IsRegName(std::string_view s) noexcept {
  for (std::size_t i = 0; i < s.size(); ++i) {
    const char c = s[i];
    if (c == '%') {
      if (i + 2 >= s.size() || !text::IsHexDigit(s[i + 1]) || !text::IsHexDigit(s[i + 2]))
        return false;
      i += 2;
    } else if (c == ',' || !(IsUnreserved(c) || IsSubDelim(c))) {
      return false;
    }
  }
  return true;
}

// dec-octet "." dec-octet "." dec-octet "." dec-octet, without leading zeros.
bool IsIpv4Address(std::string_view s) noexcept {
  for (int part = 0; part < 4; ++part) {
    if (part > 0) {
      if (s.empty() || s.front() != '.') return false;
      s.remove_prefix(1);
    }
    std::size_t n = 0;
    while (n < s.size() && n < 4 && IsDigit(s[n])) ++n;
    if (n == 0 || n > 3 || (n > 1 && s[0] == '0')) return false;
    int value = 0;
    for (std::size_t i = 0; i < n; ++i) value = value * 10 + (s[i] - '0');
    if (value > 255) return false;
    s.remove_prefix(n);
  }
  return s.empty();
}

// IPv6address of RFC 3986: eight groups of 1 to 4 hex digits, the last two
// of which may be an IPv4 address, and one "::" standing for one or more
// groups of zeros.
bool IsIpv6Address(std::string_view s) noexcept {
  const std::size_t gap = s.find("::");
  if (gap != std::string_view::npos && s.find("::", gap + 1) != std::string_view::npos) {
    return false;
  }
  // Counts the groups of one side of the gap; `last` says whether an IPv4 tail may end it.
  auto groups = [](std::string_view side, bool last) -> int {
    if (side.empty()) return 0;
    int count = 0;
    for (;;) {
      const std::size_t colon = side.find(':');
      const std::string_view group = side.substr(0, colon);
      if (colon == std::string_view::npos && last && group.find('.') != std::string_view::npos) {
        return IsIpv4Address(group) ? count + 2 : -1;
      }
      if (group.empty() || group.size() > 4) return -1;
      for (char c : group) {
        if (!text::IsHexDigit(c)) return -1;
      }
      ++count;
      if (colon == std::string_view::npos) return count;
      side.remove_prefix(colon + 1);
    }
  };
  if (gap == std::string_view::npos) return groups(s, true) == 8;
  const int before = groups(s.substr(0, gap), false);
  const int after = groups(s.substr(gap + 2), true);
  return before >= 0 && after >= 0 && before + after <= 7;
}

// IPvFuture of RFC 3986: "v" 1*HEXDIG "." 1*( unreserved / sub-delims / ":" ).
bool IsIpvFuture(std::string_view s) noexcept {
  if (s.size() < 4 || (s[0] != 'v' && s[0] != 'V')) return false;
  std::size_t i = 1;
  while (i < s.size() && text::IsHexDigit(s[i])) ++i;
  if (i == 1 || i + 1 >= s.size() || s[i] != '.') return false;
  for (++i; i < s.size(); ++i) {
    if (!(IsUnreserved(s[i]) || IsSubDelim(s[i]) || s[i] == ':')) return false;
  }
  return true;
}

// The Host field value grammar of RFC 9112 section 3.2: uri-host [ ":" port ],
// where uri-host is an IP literal in brackets, an IPv4 address or a
// reg-name (which covers IPv4 addresses too), and port is *DIGIT.
bool IsValidHostValue(std::string_view value) noexcept {
  std::string_view host = value;
  std::string_view rest;
  if (value.starts_with('[')) {
    const std::size_t close = value.find(']');
    if (close == std::string_view::npos) return false;
    const std::string_view literal = value.substr(1, close - 1);
    if (!IsIpv6Address(literal) && !IsIpvFuture(literal)) return false;
    rest = value.substr(close + 1);
  } else {
    const std::size_t colon = value.find(':');
    host = value.substr(0, colon);
    rest = colon == std::string_view::npos ? std::string_view() : value.substr(colon);
    if (!IsRegName(host)) return false;
  }
  if (rest.empty()) return true;
  if (rest.front() != ':') return false;
  for (char c : rest.substr(1)) {
    if (!IsDigit(c)) return false;
  }
  return true;
}

// Counts the codings of one Transfer-Encoding field value (a comma-separated
// list whose empty elements do not count) and notes whether the last is chunked.
void CountCodings(std::string_view value, int& count, bool& lastChunked) noexcept {
  for (;;) {
    const std::size_t comma = value.find(',');
    const std::string_view element = text::TrimBlanks(value.substr(0, comma));
    if (!element.empty()) {
      ++count;
      lastChunked = EqualsIgnoreCase(element, "chunked");
    }
    if (comma == std::string_view::npos) return;
    value.remove_prefix(comma + 1);
  }
}

}  // namespace

HeadScanner::Status HeadScanner::Scan(std::string_view bytes, std::size_t limit) noexcept {
  // Every byte of every head passes here: the state lives in locals while the
  // loop runs, and a run of ordinary bytes is skipped in a tight inner loop.
  std::size_t pos = pos_;
  std::size_t skipped = skipped_;
  bool pendingCr = pendingCr_;
  bool lineEmpty = lineEmpty_;
  bool leading = leading_;
  Status status = Status::NeedMore;
  while (pos < bytes.size()) {
    if (pos - skipped >= limit) {
      status = Status::TooLarge;
      break;
    }
    const char c = bytes[pos];
    if (pendingCr) {
      pendingCr = false;
      if (c != '\n') {
        status = Status::BadLineEnd;
        break;
      }
      ++pos;
      if (!lineEmpty) {
        lineEmpty = true;
        continue;
      }
      if (leading) {
        // RFC 9112 section 2.2: an empty line before the request line is ignored.
        leading = false;
        skipped = pos;
        continue;
      }
      status = Status::Complete;
      break;
    }
    if (c == '\r') {
      pendingCr = true;
      ++pos;
      continue;
    }
    if (c == '\n') {
      status = Status::BadLineEnd;
      break;
    }
    lineEmpty = false;
    leading = false;
    const std::size_t stop = std::min(bytes.size(), skipped + limit);
    for (++pos; pos < stop && bytes[pos] != '\r' && bytes[pos] != '\n';) ++pos;
  }
  // `limit` bytes without the end: no further byte can make the head fit.
  if (status == Status::NeedMore && pos - skipped >= limit) status = Status::TooLarge;
  pos_ = pos;
  skipped_ = skipped;
  pendingCr_ = pendingCr;
  lineEmpty_ = lineEmpty;
  leading_ = leading;
  return status;
}

bool HasBareLineFeed(std::string_view framing) noexcept {
  for (std::size_t i = framing.find('\n'); i != std::string_view::npos;
       i = framing.find('\n', i + 1)) {
    if (i == 0 || framing[i - 1] != '\r') return true;
  }
  return false;
}

void RequestData::Clear() noexcept {
  store_.clear();
  method_ = {};
  target_ = {};
  version_ = 11;
  fields_.clear();
  headers_.clear();
  body_.clear();
}

void RequestData::ReleaseBody(std::size_t keep) noexcept {
  if (body_.capacity() > keep) std::string().swap(body_);
}

RequestData::Slice RequestData::Store(std::string_view text) {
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
  eager(true);
}

bool RequestParser::CanResume(std::string_view pending) const noexcept {
  if (!is_header_done() || !chunked() || pending.size() >= 5) return true;
  // A complete last-chunk line with the trailer still to come.
  return !(pending.starts_with('0') && pending.find("\r\n") != std::string_view::npos);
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
  if (name == beast_http::field::host) {
    ++hostCount_;
    if (!IsValidHostValue(value)) {
      ec = beast_http::error::bad_value;
      return;
    }
  }
  if (name == beast_http::field::transfer_encoding) {
    transferEncoding_ = true;
    CountCodings(value, codings_, lastCodingChunked_);
  }
  // The value may live in Beast's scratch buffer (folded lines), so copy now.
  auto n = out_.Store(nameText);
  auto v = out_.Store(value);
  out_.fields_.emplace_back(n, v);
}

void RequestParser::on_header_impl(error_code& ec) {
  headerDone_ = true;
  // Only chunked is decoded here; any other coding would reach handlers
  // still encoded, so it is refused, as is chunked applied twice.
  if (transferEncoding_ &&
      (out_.version_ < 11 || codings_ != 1 || !lastCodingChunked_ || !chunked())) {
    ec = beast_http::error::bad_transfer_encoding;
    return;
  }
  if (out_.version_ >= 11 ? hostCount_ != 1 : hostCount_ > 1) {
    ec = beast_http::error::bad_field;
    return;
  }
  out_.headers_.reserve(out_.fields_.size());
  for (const auto& [n, v] : out_.fields_) out_.headers_.push_back({out_.View(n), out_.View(v)});
}

void RequestParser::on_body_init_impl(const boost::optional<std::uint64_t>& length, error_code&) {
  if (length)
    out_.body_.reserve(static_cast<std::size_t>(std::min<std::uint64_t>(*length, bodyLimit_)));
}

std::size_t RequestParser::on_body_impl(string_view body, error_code&) {
  out_.body_.append(body.data(), body.size());
  return body.size();
}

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
