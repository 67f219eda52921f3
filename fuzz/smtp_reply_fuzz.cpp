// Fuzzes the mail client against a scripted server: the input is the
// server's side of one conversation, NUL-separated into parts. A peer on
// loopback sends the next part whenever the client waits for a reply that
// the parts sent so far do not complete, and closes when the script is used
// up. The real notifier sends one failure mail through it, with LOGIN
// authentication. Oracle: the send ends in time; it reports success only
// after sending the envelope, the whole message and QUIT; the message goes
// out dot-stuffed; the password only after the server asked for it. The
// input is also fed to the DATA encoder directly.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "fuzz/check.hpp"
#include "internal/services/mailer/mailer.hpp"
#include "lib/posix/descriptor.hpp"
#include "lib/smtp/client.hpp"
#include "lib/text/base64.hpp"

namespace {

using fuzzing::Check;
using Clock = std::chrono::steady_clock;

constexpr std::string_view kUser = "blog@example.org";
constexpr std::string_view kPassword = "mail-secret";
constexpr std::string_view kText = "Сбой.\n.\nстрока\r.\r\n..две точки\rконец";

struct Transcript {
  std::vector<std::string> commands;  // lines outside DATA, without CRLF
  std::string data;                   // what came after DATA, up to and with the final "."
  bool dataEnded = false;
  // Both sides in the order they happened: "C: " before each command, "S: " before each reply.
  std::vector<std::string> events;
};

std::vector<std::string_view> Segments(std::string_view input) {
  std::vector<std::string_view> out;
  for (;;) {
    const std::size_t nul = input.find('\0');
    out.push_back(input.substr(0, nul));
    if (nul == std::string_view::npos) return out;
    input.remove_prefix(nul + 1);
  }
}

bool StartsWithIgnoreCase(std::string_view text, std::string_view prefix) {
  if (text.size() < prefix.size()) return false;
  for (std::size_t i = 0; i < prefix.size(); ++i) {
    char c = text[i];
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    if (c != prefix[i]) return false;
  }
  return true;
}

// libFuzzer's once-a-second timer signal interrupts blocking calls; these call again.
void SendAll(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t n = ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
}

int PollIn(int fd, int milliseconds) {
  pollfd p{fd, POLLIN, 0};
  int ready;
  while ((ready = ::poll(&p, 1, milliseconds)) < 0 && errno == EINTR) {
  }
  return ready;
}

ssize_t Receive(int fd, char* buffer, std::size_t size) {
  ssize_t n;
  while ((n = ::recv(fd, buffer, size, 0)) < 0 && errno == EINTR) {
  }
  return n;
}

// How many replies a client can read from `sent`, reading them as the client
// does: lines up to LF, "ddd-" continues a reply, "ddd " or "ddd" ends it,
// and a malformed line or one with another code ends it as a failure (the
// client may still go on, say with QUIT).
std::size_t RepliesIn(std::string_view sent) {
  std::size_t replies = 0;
  std::string_view code;
  for (std::size_t lf; (lf = sent.find('\n')) != std::string_view::npos;
       sent.remove_prefix(lf + 1)) {
    std::string_view line = sent.substr(0, lf);
    if (line.ends_with('\r')) line.remove_suffix(1);
    bool ends = line.size() < 3 || (line.size() > 3 && line[3] != ' ' && line[3] != '-') ||
                line[0] == '0' || (!code.empty() && line.substr(0, 3) != code);
    for (std::size_t i = 0; i < 3 && i < line.size(); ++i)
      ends = ends || line[i] < '0' || line[i] > '9';
    ends = ends || line.size() == 3 || line[3] == ' ';
    if (ends) {
      ++replies;
      code = {};
    } else {
      code = line.substr(0, 3);
    }
  }
  return replies;
}

// Plays the script on one accepted connection: whenever the client has read
// every reply sent so far and waits, the next part of the script goes out;
// with the script used up the connection closes.
void Serve(int fd, const std::vector<std::string_view>& script, std::string_view firstDataLine,
           Transcript& transcript) {
  std::size_t next = 0;
  std::string sent;
  // The greeting, then one reply per command (the message counts as one).
  std::size_t awaited = 1;
  std::string buffer;
  bool afterData = false;
  bool inData = false;
  bool tls = false;
  for (;;) {
    while (RepliesIn(sent) < awaited) {
      if (next == script.size()) return;
      SendAll(fd, script[next]);
      sent += script[next];
      transcript.events.push_back("S: " + std::string(script[next]));
      ++next;
    }
    // Under TLS the client's wants are unknown: a short silence means it waits
    // for more. Otherwise only a wrong guess leaves both sides waiting.
    if (PollIn(fd, tls ? 5 : 1000) <= 0) {
      if (!tls) return;
      ++awaited;
      continue;
    }
    char chunk[4096];
    const ssize_t n = Receive(fd, chunk, sizeof chunk);
    if (n <= 0) return;
    if (tls) {
      // A TLS handshake over a peer that does not speak it: each flight is one turn.
      transcript.events.push_back("C: (TLS)");
      ++awaited;
      continue;
    }
    buffer.append(chunk, static_cast<std::size_t>(n));
    for (std::size_t lf; (lf = buffer.find('\n')) != std::string::npos;) {
      std::string line = buffer.substr(0, lf + 1);
      buffer.erase(0, lf + 1);
      // The client sends the message right after DATA when it read a 354,
      // whichever reply that was: its first line tells.
      if (afterData && line == firstDataLine) inData = true;
      afterData = false;
      if (inData) {
        transcript.data += line;
        if (line != ".\r\n") continue;
        inData = false;
        transcript.dataEnded = true;
      } else {
        if (line.ends_with("\r\n")) line.resize(line.size() - 2);
        transcript.commands.push_back(line);
        transcript.events.push_back("C: " + line);
        afterData = StartsWithIgnoreCase(line, "DATA");
        tls = StartsWithIgnoreCase(line, "STARTTLS");
      }
      ++awaited;
    }
  }
}

class ScriptedPeer {
 public:
  ScriptedPeer() : listener_(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0)) {
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    Check(::bind(listener_.Get(), reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
              ::listen(listener_.Get(), 8) == 0 &&
              ::getsockname(listener_.Get(), reinterpret_cast<sockaddr*>(&address), &length) == 0,
          "a loopback listener");
    port_ = ntohs(address.sin_port);
  }

  unsigned short Port() const { return port_; }

  // Serves one connection on a thread of its own while `client` runs here.
  template <class Client>
  Transcript Run(const std::vector<std::string_view>& script, std::string_view firstDataLine,
                 Client&& client) {
    Transcript transcript;
    std::thread peer([&] {
      if (PollIn(listener_.Get(), 10000) <= 0) return;
      posix::Descriptor connection(::accept4(listener_.Get(), nullptr, nullptr, SOCK_CLOEXEC));
      if (connection.Get() < 0) return;
      // Parts sent back to back must not wait for the client's delayed acknowledgement.
      const int one = 1;
      ::setsockopt(connection.Get(), IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
      Serve(connection.Get(), script, firstDataLine, transcript);
    });
    client();
    peer.join();
    return transcript;
  }

 private:
  posix::Descriptor listener_;
  unsigned short port_ = 0;
};

// The DATA encoder on its own: dot-stuffed CRLF lines that read back as the text.
void CheckEncodeData(std::string_view text) {
  const std::string encoded = smtp::EncodeData(text);
  Check(encoded.ends_with("\r\n.\r\n") || encoded == ".\r\n", "the data ends with CRLF . CRLF");
  std::string unstuffed;
  std::string_view rest = std::string_view(encoded).substr(0, encoded.size() - 3);
  while (!rest.empty()) {
    const std::size_t end = rest.find("\r\n");
    Check(end != std::string_view::npos, "every line ends with CRLF");
    std::string_view line = rest.substr(0, end);
    Check(line.find_first_of("\r\n") == std::string_view::npos, "no bare CR or LF inside a line");
    if (line.starts_with('.')) {
      Check(line.size() > 1 && line[1] == '.', "a line that starts with a dot is stuffed");
      line.remove_prefix(1);
    }
    unstuffed.append(line).append("\n");
    rest.remove_prefix(end + 2);
  }
  // The text with every CRLF, CR and LF made one line end, and a final one.
  std::string expected;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '\r' || text[i] == '\n') {
      if (text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n') ++i;
      expected += '\n';
    } else {
      expected += text[i];
    }
  }
  if (!expected.empty() && expected.back() != '\n') expected += '\n';
  Check(unstuffed == expected, "the data reads back as the text");
}

bool Contains(const std::vector<std::string>& lines, std::string_view prefix) {
  for (const std::string& line : lines) {
    if (line.starts_with(prefix)) return true;
  }
  return false;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  CheckEncodeData(input);

  static ScriptedPeer peer;
  smtp::Options options;
  options.connectTimeout = std::chrono::seconds(5);
  options.replyTimeout = std::chrono::seconds(3);
  const mailer::mailer notifier("127.0.0.1", std::to_string(peer.Port()), std::string(kUser),
                                std::string(kPassword), options);
  const std::string message =
      mailer::ComposeMessage("admin@example.org", kUser, "Ошибка на сайте", kText);
  const std::string firstDataLine = message.substr(0, message.find('\n') + 1);
  error::Result<void> sent;
  const auto started = Clock::now();
  const Transcript transcript = peer.Run(Segments(input), firstDataLine, [&] {
    sent = notifier.Send("admin@example.org", "Ошибка на сайте", std::string(kText));
  });
  Check(Clock::now() - started < std::chrono::seconds(15), "a send ends within its time limits");

  // The password goes out only after the client began to log in and the
  // server sent a prompt (334), though that may have come early: the client
  // cannot tell a reply sent ahead of its command.
  const std::string password = "C: " + text::Base64Encode(kPassword);
  bool loginStarted = false;
  bool prompted = false;
  for (const std::string& event : transcript.events) {
    if (event == "C: AUTH LOGIN") loginStarted = true;
    if (event.starts_with("S: ") &&
        (event.starts_with("S: 334") || event.find("\n334") != std::string::npos)) {
      prompted = true;
    }
    if (event == password)
      Check(loginStarted && prompted, "the password goes out only when asked for");
  }
  if (transcript.dataEnded) {
    Check(transcript.data == smtp::EncodeData(message), "the message goes out encoded");
  }
  if (sent) {
    Check(transcript.dataEnded, "success only when the whole message was sent");
    Check(Contains(transcript.commands, "MAIL FROM:<blog@example.org>") &&
              Contains(transcript.commands, "RCPT TO:<admin@example.org>") &&
              Contains(transcript.commands, "QUIT"),
          "success only after the envelope and QUIT");
  } else {
    Check(!sent.error().Message().empty(), "a failed send says why");
  }
  return 0;
}
