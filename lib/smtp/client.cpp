/*
 * Sends one message over SMTP. SendMail checks the envelope, connects and hands the socket to a
 * Session, whose Run goes through greeting, optional STARTTLS, authentication, envelope, data and
 * QUIT in that order. Commands are sent one at a time, each followed by reading its whole reply,
 * so the two sides stay in step. Reads and writes switch to TLS as soon as tls_ is set, and errors
 * come back as results that end the conversation.
 */
#include "lib/smtp/client.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <map>
#include <optional>
#include <utility>

#include "lib/smtp/socket.hpp"
#include "lib/smtp/tls.hpp"
#include "lib/text/ascii.hpp"
#include "lib/text/base64.hpp"

namespace smtp {
namespace {

constexpr std::string_view kLocalName = "localhost";
constexpr std::size_t kMaxLine = 64 * 1024;
// Together with kMaxLine this bounds the memory a single reply can take.
constexpr std::size_t kMaxReplyLines = 1000;

// The lines "250-a" and "250 b" become code 250 and text "a\nb".
struct Reply {
  int code = 0;
  std::string text;  // lines joined by "\n"
};

error::Error UnexpectedReply(const Reply& reply) {
  return error::Error(fmt::format("{:03d} {}", reply.code, reply.text));
}

bool HasLineBreak(std::string_view s) { return s.find_first_of("\r\n") != std::string_view::npos; }

struct HostPort {
  std::string host;
  std::string port;
};

// Splits "[::1]:25" into "::1" and "25". Without brackets the last colon separates the port and
// the host may hold no other, so "::1:25" is refused as ambiguous. The port stays text and is only
// checked for being there.
error::Result<HostPort> SplitHostPort(std::string_view address) {
  const auto bad = [&](std::string_view why) {
    return error::Fail("smtp: address " + std::string(address) + ": " + std::string(why));
  };
  std::string_view host;
  std::string_view rest;
  if (address.starts_with('[')) {
    const auto close = address.find(']');
    if (close == std::string_view::npos) return bad("missing ']' in address");
    host = address.substr(1, close - 1);
    rest = address.substr(close + 1);
    if (!rest.starts_with(':')) return bad("missing port in address");
  } else {
    const auto colon = address.rfind(':');
    if (colon == std::string_view::npos) return bad("missing port in address");
    host = address.substr(0, colon);
    rest = address.substr(colon);
    if (host.find(':') != std::string_view::npos) return bad("too many colons in address");
  }
  // Both branches leave rest starting with the colon, which is dropped here.
  rest.remove_prefix(1);
  if (rest.empty()) return bad("missing port in address");
  return HostPort{std::string(host), std::string(rest)};
}

// One SMTP conversation: reads replies line by line and writes commands,
// first in the clear and after STARTTLS through TLS.
class Session {
 public:
  // Keeps a reference to the options, so they must outlive the session.
  Session(Socket socket, const Options& options, std::string serverName)
      : socket_(std::move(socket)), options_(options), serverName_(std::move(serverName)) {}

  ~Session() {
    // Runs on failed conversations too; the short deadline keeps a silent server from holding up
    // the caller.
    if (tls_) tls_->Shutdown(Clock::now() + std::chrono::milliseconds(200));
  }

  error::Result<void> Run(Auth* auth, std::string_view from, const std::vector<std::string>& to,
                          std::string_view message);

 private:
  error::Result<Reply> ReadReply();
  error::Result<std::string> ReadLine(Deadline deadline);
  error::Result<void> Write(std::string_view bytes);
  error::Result<Reply> Command(std::string_view line);
  // Sends `line` and fails unless the reply code lies in [low, high].
  error::Result<Reply> Expect(std::string_view line, int low, int high);
  error::Result<Reply> Expect(std::string_view line, int code) { return Expect(line, code, code); }

  error::Result<void> Hello();
  // Reads the extension lines (all but the first) of an EHLO reply.
  void ParseExtensions(std::string_view text);
  error::Result<void> StartTls();
  error::Result<void> Authenticate(Auth& auth);
  // The reply is ignored because this is used after a failure, whose error is the one to report.
  void Quit() { (void)Command("QUIT"); }
  bool HasExtension(std::string_view name) const { return extensions_.contains(name); }

  Socket socket_;
  const Options& options_;
  std::string serverName_;
  // Empty until StartTls succeeds. Declared after socket_, so it is destroyed first, while the
  // socket still exists.
  std::optional<TlsStream> tls_;
  std::string buffer_;
  // Bytes before this index were already returned as lines; those from it on are received but
  // unread.
  std::size_t bufferStart_ = 0;
  bool esmtp_ = false;  // greeted with EHLO rather than HELO
  // Keywords upper-cased, since EHLO keywords are case-insensitive.
  std::map<std::string, std::string, std::less<>> extensions_;
};

// Returns the next line without its line end and reads more only when the buffer holds no whole
// line. With "250 ok\r\n220" buffered it returns "250 ok" and moves bufferStart_ to 8, leaving the
// rest for the next call.
error::Result<std::string> Session::ReadLine(Deadline deadline) {
  for (;;) {
    const auto end = buffer_.find('\n', bufferStart_);
    if (end != std::string::npos) {
      std::string line = buffer_.substr(bufferStart_, end - bufferStart_);
      bufferStart_ = end + 1;
      if (bufferStart_ == buffer_.size()) {
        buffer_.clear();
        bufferStart_ = 0;
      }
      if (line.ends_with('\r')) line.pop_back();
      return line;
    }
    // Checked before each read, so an endless line is given up at most one chunk past the limit.
    if (buffer_.size() - bufferStart_ > kMaxLine) return error::Fail("smtp: reply line too long");
    std::array<char, 4096> chunk;
    auto got = tls_ ? tls_->Read(chunk.data(), chunk.size(), deadline)
                    : socket_.ReceiveSome(chunk.data(), chunk.size(), deadline);
    if (!got) return error::Fail(got.error());
    if (*got == 0) return error::Fail("smtp: connection closed by the server");
    buffer_.append(chunk.data(), *got);
  }
}

error::Result<Reply> Session::ReadReply() {
  // One deadline covers the whole reply, so a server cannot stretch it by sending line after line
  // slowly.
  const Deadline deadline = Clock::now() + options_.replyTimeout;
  Reply reply;
  for (std::size_t count = 0;; ++count) {
    if (count == kMaxReplyLines) return error::Fail("smtp: reply has too many lines");
    auto line = ReadLine(deadline);
    if (!line) return error::Fail(line.error());
    const std::string& l = *line;
    // A final line may be the bare code: the text after it is optional.
    if (l.size() < 3 || (l.size() > 3 && l[3] != ' ' && l[3] != '-')) {
      return error::Fail("smtp: short response: " + l);
    }
    if (!std::all_of(l.begin(), l.begin() + 3, [](unsigned char c) { return std::isdigit(c); }) ||
        l[0] == '0') {
      return error::Fail("smtp: invalid response code: " + l);
    }
    // Cannot throw, since the check above left three digits, the first of them not 0.
    const int code = std::stoi(l.substr(0, 3));
    if (count == 0) {
      reply.code = code;
    } else {
      // Lines of one reply must agree on the code; a different one means the two sides are out of
      // step.
      if (code != reply.code) return error::Fail("smtp: status code mismatch: " + l);
      reply.text += '\n';
    }
    // The text starts after the code and its separator, at index 4.
    if (l.size() > 4) reply.text.append(l, 4);
    // A '-' after the code announces another line; a blank or nothing marks the last.
    if (l.size() == 3 || l[3] == ' ') return reply;
  }
}

error::Result<void> Session::Write(std::string_view bytes) {
  const Deadline deadline = Clock::now() + options_.replyTimeout;
  return tls_ ? tls_->Write(bytes, deadline) : socket_.SendAll(bytes, deadline);
}

error::Result<Reply> Session::Command(std::string_view line) {
  std::string wire(line);
  wire += "\r\n";
  if (auto written = Write(wire); !written) return error::Fail(written.error());
  return ReadReply();
}

// A failed exchange is passed on as it is, while a code outside the range becomes an error that
// carries the server's own text.
error::Result<Reply> Session::Expect(std::string_view line, int low, int high) {
  auto reply = Command(line);
  if (!reply) return reply;
  if (reply->code < low || reply->code > high) return error::Fail(UnexpectedReply(*reply));
  return reply;
}

void Session::ParseExtensions(std::string_view text) {
  // StartTls parses a second reply, and what was offered in the clear must not survive into the
  // TLS session.
  extensions_.clear();
  bool first = true;
  for (;;) {
    const auto end = text.find('\n');
    const std::string_view line = text.substr(0, end);
    if (!first) {
      const auto blank = line.find(' ');
      std::string keyword(line.substr(0, blank));
      text::UpperInPlace(keyword);
      // "AUTH PLAIN LOGIN" is stored as "AUTH" with "PLAIN LOGIN", and "8BITMIME" with an empty
      // value. A repeated keyword keeps its last parameters.
      extensions_[keyword] =
          blank == std::string_view::npos ? std::string() : std::string(line.substr(blank + 1));
    }
    first = false;
    if (end == std::string_view::npos) return;
    text.remove_prefix(end + 1);
  }
}

error::Result<void> Session::Hello() {
  // The server speaks first, so its greeting is read before anything is sent.
  auto greeting = ReadReply();
  if (!greeting) return error::Fail(greeting.error());
  if (greeting->code != 220) return error::Fail(UnexpectedReply(*greeting));

  // Only a refusal falls back to HELO; a broken connection stays broken.
  auto ehlo = Command(fmt::format("EHLO {}", kLocalName));
  if (!ehlo) return error::Fail(ehlo.error());
  if (ehlo->code == 250) {
    esmtp_ = true;
    ParseExtensions(ehlo->text);
    return {};
  }
  // After HELO extensions_ stays empty, so no extension is used later.
  auto helo = Expect(fmt::format("HELO {}", kLocalName), 250);
  if (!helo) return error::Fail(helo.error());
  return {};
}

error::Result<void> Session::StartTls() {
  if (auto reply = Expect("STARTTLS", 220); !reply) return error::Fail(reply.error());
  // Anything the server sent after its 220 would be read later as if it came
  // through TLS: refuse such injected replies.
  if (bufferStart_ < buffer_.size() || socket_.HasPendingInput()) {
    return error::Fail("smtp: server sent data after its STARTTLS reply");
  }
  auto stream = TlsStream::Handshake(socket_, serverName_, options_.extraCaFile,
                                     Clock::now() + options_.replyTimeout);
  if (!stream) return error::Fail(stream.error());
  // From here on Write and ReadLine go through TLS.
  tls_.emplace(std::move(*stream));
  // The server forgets the earlier EHLO once TLS is up, so it is sent again. HELO is no fallback
  // here, as the server has already accepted EHLO.
  auto ehlo = Expect(fmt::format("EHLO {}", kLocalName), 250);
  if (!ehlo) return error::Fail(ehlo.error());
  ParseExtensions(ehlo->text);
  return {};
}

error::Result<void> Session::Authenticate(Auth& auth) {
  ServerInfo info{serverName_, tls_.has_value(), {}};
  if (const auto it = extensions_.find("AUTH"); it != extensions_.end()) {
    std::string_view mechanisms = it->second;
    for (;;) {
      const auto blank = mechanisms.find(' ');
      // "PLAIN LOGIN" gives two entries, one for each round of the loop.
      info.mechanisms.emplace_back(mechanisms.substr(0, blank));
      if (blank == std::string_view::npos) break;
      mechanisms.remove_prefix(blank + 1);
    }
  }
  auto start = auth.Start(info);
  // Nothing of the exchange has been sent yet, so a mechanism can refuse, for instance because
  // info.tls is false, without revealing a credential.
  if (!start) {
    Quit();
    return error::Fail(start.error());
  }
  std::string first =
      fmt::format("AUTH {} {}", start->mechanism, text::Base64Encode(start->initialResponse));
  // Without an initial response the line would end in a blank; "AUTH LOGIN " is cut to "AUTH
  // LOGIN". Base64 text has no blanks, so a response is never shortened.
  const auto notBlank = first.find_last_not_of(" \t\r\n\v\f");
  first.erase(notBlank == std::string::npos ? 0 : notBlank + 1);

  auto reply = Command(first);
  // Each round answers one reply: 334 carries a Base64 challenge, 235 plain text, and any other
  // code is a refusal. The loop is left below when the exchange ends, or here when a command could
  // not be completed.
  while (reply) {
    error::Result<std::optional<std::string>> answer;
    if (reply->code == 334) {
      auto challenge = text::Base64Decode(reply->text);
      answer = challenge ? auth.Next(*challenge, true)
                         : error::Fail("smtp: illegal base64 data in the server's challenge");
    } else if (reply->code == 235) {
      answer = auth.Next(reply->text, false);
    } else {
      answer = error::Fail(UnexpectedReply(*reply));
    }
    // A lone "*" is how a client cancels an AUTH exchange. The results of it and of QUIT are
    // dropped, so the caller sees the error that caused them.
    if (!answer) {
      (void)Command("*");
      Quit();
      return error::Fail(answer.error());
    }
    if (!answer->has_value()) return {};
    reply = Command(text::Base64Encode(**answer));
  }
  return error::Fail(reply.error());
}

error::Result<void> Session::Run(Auth* auth, std::string_view from,
                                 const std::vector<std::string>& to, std::string_view message) {
  if (auto hello = Hello(); !hello) return hello;
  if (esmtp_ && HasExtension("STARTTLS")) {
    if (auto tls = StartTls(); !tls) return tls;
  }
  if (auth != nullptr && esmtp_) {
    // Looked up after StartTls, since servers often offer AUTH only once the connection is
    // encrypted.
    if (!HasExtension("AUTH")) return error::Fail("smtp: server doesn't support AUTH");
    if (auto done = Authenticate(*auth); !done) return done;
  }

  std::string mail = fmt::format("MAIL FROM:<{}>", from);
  // A parameter the server did not offer could make it reject the command, so each is added only
  // when its keyword was listed.
  if (HasExtension("8BITMIME")) mail += " BODY=8BITMIME";
  if (HasExtension("SMTPUTF8")) mail += " SMTPUTF8";
  if (auto r = Expect(mail, 250); !r) return error::Fail(r.error());
  for (const auto& recipient : to) {
    // The range also admits 251, by which a server says it will forward the mail. The first
    // refused recipient ends the send before DATA, so no recipient gets the message.
    if (auto r = Expect(fmt::format("RCPT TO:<{}>", recipient), 250, 259); !r) {
      return error::Fail(r.error());
    }
  }
  if (auto r = Expect("DATA", 354); !r) return error::Fail(r.error());
  // Written directly, not through Command, because the encoded text already ends in its own line
  // end.
  if (auto w = Write(EncodeData(message)); !w) return w;
  auto accepted = ReadReply();
  if (!accepted) return error::Fail(accepted.error());
  if (accepted->code != 250) return error::Fail(UnexpectedReply(*accepted));
  if (auto r = Expect("QUIT", 221); !r) return error::Fail(r.error());
  return {};
}

}  // namespace

// Makes every line end "\r\n", doubles a dot at the start of a line and appends the closing dot
// line: "a\n.b" becomes "a\r\n..b\r\n.\r\n". The receiver removes the extra dot. An empty message
// gives only the closing line.
std::string EncodeData(std::string_view message) {
  std::string out;
  out.reserve(message.size() + message.size() / 32 + 8);
  bool lineStart = true;
  for (std::size_t i = 0; i < message.size(); ++i) {
    const char c = message[i];
    if (lineStart && c == '.') out += '.';
    // A bare CR counts as a line end too: some servers end lines on it, so
    // "\r.\r\n" in a text must not reach them as the end of the data.
    if (c == '\r' || c == '\n') {
      // Takes "\r\n" as one line end, or it would come out as two.
      if (c == '\r' && i + 1 < message.size() && message[i + 1] == '\n') ++i;
      out += "\r\n";
      lineStart = true;
      continue;
    }
    out += c;
    lineStart = false;
  }
  // The closing dot counts only on a line of its own, so an unfinished last line is ended first.
  if (!lineStart) out += "\r\n";
  out += ".\r\n";
  return out;
}

error::Result<void> SendMail(std::string_view address, Auth* auth, std::string_view from,
                             const std::vector<std::string>& to, std::string_view message,
                             const Options& options) {
  // A line break in an address would end its command early and send the remainder as another
  // command; it is refused before any connection is made.
  if (HasLineBreak(from) ||
      std::any_of(to.begin(), to.end(), [](const std::string& r) { return HasLineBreak(r); })) {
    return error::Fail("smtp: A line must not contain CR or LF");
  }
  auto hostPort = SplitHostPort(address);
  if (!hostPort) return error::Fail(hostPort.error());
  auto socket = Socket::Connect(hostPort->host, hostPort->port, options.connectTimeout);
  if (!socket) return error::Fail(socket.error());
  // The host without brackets is also the name used for the TLS handshake and shown to the Auth
  // object.
  Session session(std::move(*socket), options, hostPort->host);
  return session.Run(auth, from, to, message);
}

}  // namespace smtp
