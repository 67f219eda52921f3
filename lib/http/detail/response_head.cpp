/*
 * Turns a response's status and header fields into the text that precedes its body, appended to a
 * string the caller owns. AppendResponseHead drives the work: status line and date first, then the
 * response's own fields, then the added lists, and last the type, length and connection lines the
 * server decides. The body enters only as a length. The one thing kept between calls is the date
 * text, held per thread.
 */
#include "lib/http/detail/response_head.hpp"

#include <charconv>

namespace http {
namespace {

constexpr std::string_view kDefaultContentType = "text/plain; charset=utf-8";

// A 64-bit value has at most 20 digits, so 24 characters suffice and ec needs no check.
void AppendNumber(std::string& out, std::size_t value) {
  char digits[24];
  auto [end, ec] = std::to_chars(digits, digits + sizeof digits, value);
  out.append(digits, end);
}

void AppendHeader(std::string& out, std::string_view name, std::string_view value) {
  out += name;
  out += ": ";
  out += value;
  out += "\r\n";
}

// The headers of `added` that the response does not set itself.
void AppendAdded(std::string& out, const FieldList& headers, const HeaderList* added) {
  if (added == nullptr) return;
  for (const auto& [name, value] : *added) {
    // Find returns Size() for an absent name. Only the response's own fields are consulted, not
    // what out already holds.
    if (headers.Find(name) == headers.Size()) AppendHeader(out, name, value);
  }
}

// Expects 0 to 99 and pads with a zero: 6 becomes "06".
void Put2(char* p, int v) {
  p[0] = static_cast<char>('0' + v / 10);
  p[1] = static_cast<char>('0' + v % 10);
}

}  // namespace

std::string_view ReasonPhrase(int status) noexcept {
  switch (status) {
    case 100: return "Continue";
    case 101: return "Switching Protocols";
    case 200: return "OK";
    case 201: return "Created";
    case 202: return "Accepted";
    case 204: return "No Content";
    case 206: return "Partial Content";
    case 301: return "Moved Permanently";
    case 302: return "Found";
    case 303: return "See Other";
    case 304: return "Not Modified";
    case 307: return "Temporary Redirect";
    case 308: return "Permanent Redirect";
    case 400: return "Bad Request";
    case 401: return "Unauthorized";
    case 403: return "Forbidden";
    case 404: return "Not Found";
    case 405: return "Method Not Allowed";
    case 406: return "Not Acceptable";
    case 408: return "Request Timeout";
    case 409: return "Conflict";
    case 410: return "Gone";
    case 411: return "Length Required";
    case 412: return "Precondition Failed";
    case 413: return "Request Entity Too Large";
    case 414: return "Request URI Too Long";
    case 415: return "Unsupported Media Type";
    case 416: return "Requested Range Not Satisfiable";
    case 417: return "Expectation Failed";
    case 422: return "Unprocessable Entity";
    case 429: return "Too Many Requests";
    case 431: return "Request Header Fields Too Large";
    case 500: return "Internal Server Error";
    case 501: return "Not Implemented";
    case 502: return "Bad Gateway";
    case 503: return "Service Unavailable";
    case 504: return "Gateway Timeout";
    case 505: return "HTTP Version Not Supported";
    default: return "Unknown Status Code";
  }
}

// Each part has a fixed width, so exactly 29 characters are written and no terminator follows;
// readers must pass the length along.
void FormatHttpDate(std::time_t seconds, char (&out)[29]) noexcept {
  static constexpr char kDays[] = "SunMonTueWedThuFriSat";
  static constexpr char kMonths[] = "JanFebMarAprMayJunJulAugSepOctNovDec";
  std::tm t{};
  gmtime_r(&seconds, &t);
  // Fixed English names: strftime would follow the process locale.
  char* p = out;
  // tm_wday counts from Sunday as 0, so Thursday (4) starts at offset 12.
  for (int i = 0; i < 3; ++i) *p++ = kDays[t.tm_wday * 3 + i];
  *p++ = ',';
  *p++ = ' ';
  Put2(p, t.tm_mday);
  p += 2;
  *p++ = ' ';
  // tm_mon counts from 0, so November (10) starts at offset 30.
  for (int i = 0; i < 3; ++i) *p++ = kMonths[t.tm_mon * 3 + i];
  *p++ = ' ';
  // tm_year counts from 1900: 94 becomes 1994, written as 19 and 94.
  int year = t.tm_year + 1900;
  Put2(p, year / 100);
  Put2(p + 2, year % 100);
  p += 4;
  *p++ = ' ';
  Put2(p, t.tm_hour);
  p[2] = ':';
  Put2(p + 3, t.tm_min);
  p[5] = ':';
  Put2(p + 6, t.tm_sec);
  p += 8;
  for (char c : std::string_view(" GMT")) *p++ = c;
}

std::string_view CurrentHttpDate() noexcept {
  // Per thread, so no thread waits for another; CLOCK_REALTIME_COARSE is a
  // memory read through the vDSO.
  thread_local char text[29];
  // The clock reads far above -1, so a thread's first call formats the text before returning it.
  thread_local std::time_t formatted = -1;
  timespec now{};
  clock_gettime(CLOCK_REALTIME_COARSE, &now);
  if (now.tv_sec != formatted) {
    FormatHttpDate(now.tv_sec, text);
    formatted = now.tv_sec;
  }
  return {text, sizeof text};
}

void AppendResponseHead(const detail::RequestState& response, std::size_t bodyLength,
                        HeadOptions options, std::string& out) {
  const int status = response.status;
  const bool hasBody = StatusAllowsBody(status);
  out += "HTTP/1.1 ";
  // AppendNumber takes an unsigned value; a negative status would wrap to a huge number, so it is
  // written as 0.
  AppendNumber(out, static_cast<std::size_t>(status < 0 ? 0 : status));
  out += ' ';
  out += ReasonPhrase(status);
  out += "\r\nDate: ";
  out += CurrentHttpDate();
  out += "\r\n";
  bool typed = false;
  bool html = false;
  const FieldList& headers = response.responseHeaders;
  for (std::size_t i = 0; i < headers.Size(); ++i) {
    const FieldList::Field& f = headers.At(i);
    // Framing and Date belong to the server.
    if (EqualsIgnoreCase(f.name, "Content-Length") || EqualsIgnoreCase(f.name, "Date") ||
        EqualsIgnoreCase(f.name, "Connection") || EqualsIgnoreCase(f.name, "Transfer-Encoding")) {
      continue;
    }
    if (EqualsIgnoreCase(f.name, "Content-Type")) {
      typed = true;
      // Comparing the first nine characters lets parameters follow: "text/html; charset=utf-8"
      // counts as HTML, "application/xhtml" does not.
      html = f.value.size() >= 9 &&
             EqualsIgnoreCase(std::string_view(f.value).substr(0, 9), "text/html");
    }
    AppendHeader(out, f.name, f.value);
  }
  AppendAdded(out, headers, options.answerHeaders);
  if (html) AppendAdded(out, headers, options.htmlHeaders);
  // For a status such as 204 neither the default type nor a length is written, though a
  // Content-Type the response set itself has already gone out above.
  if (hasBody) {
    if (!typed) {
      out += "Content-Type: ";
      out += kDefaultContentType;
      out += "\r\n";
    }
    out += "Content-Length: ";
    AppendNumber(out, bodyLength);
    out += "\r\n";
  }
  // Closing wins over announcing. With neither line, an HTTP/1.1 client takes the connection as
  // persistent.
  if (!options.keepAlive) {
    out += "Connection: close\r\n";
  } else if (options.announceKeepAlive) {
    out += "Connection: keep-alive\r\n";
  }
  out += "\r\n";
}

}  // namespace http
