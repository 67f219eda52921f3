// Starts and stops the aiosmtpd peer, makes throw-away certificates, and runs the scripted fake.
#include "tests/support/smtp_peer.hpp"

#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>

extern char** environ;

namespace testsupport {
namespace {

using Clock = std::chrono::steady_clock;

// Each name must be unique, so mkdtemp replaces the six X's inside `pattern` itself, and the same
// string then holds the real path. On failure the result is empty, which ~SmtpPeer checks before
// it removes anything.
std::string MakeTempDirectory(const std::string& prefix) {
  std::string pattern = (std::filesystem::temp_directory_path() / (prefix + "XXXXXX")).string();
  if (::mkdtemp(pattern.data()) == nullptr) {
    ADD_FAILURE() << "mkdtemp: " << std::strerror(errno);
    return {};
  }
  return pattern;
}

// Clamped at 0 because poll takes a negative time-out as "wait for ever": a deadline passed 5 ms
// ago gives 0, not -5.
int RemainingMillis(Clock::time_point deadline) {
  const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
  return left.count() < 0 ? 0 : static_cast<int>(left.count());
}

// Runs `args` with standard input and output on /dev/null (standard error
// kept for diagnostics) and returns the pid, or -1. `stdoutFd` replaces stdout when >= 0.
pid_t Spawn(const std::vector<std::string>& args, int stdoutFd) {
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  if (stdoutFd >= 0) {
    // The pipe's own descriptors are close-on-exec; dup2 gives the child a copy on descriptor 1
    // without that flag, so this copy alone survives the exec.
    posix_spawn_file_actions_adddup2(&actions, stdoutFd, 1);
  } else {
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  }
  // The pointers borrow from the strings in `args`, which must stay unchanged until the spawn
  // returns; the list has to end with a null pointer.
  std::vector<char*> argv;
  for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  pid_t pid = -1;
  const int rc = posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  // posix_spawnp returns the error number itself, so the message is made from `rc` and not from
  // errno.
  if (rc != 0) {
    ADD_FAILURE() << "cannot start " << args[0] << ": " << std::strerror(rc);
    return -1;
  }
  return pid;
}

// Nothing means the file could not be opened, which WaitMail takes as "not there yet"; an empty
// file gives an empty string instead.
std::optional<std::string> ReadFile(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  std::ostringstream content;
  content << in.rdbuf();
  return content.str();
}

}  // namespace

TestCertificate MakeTestCertificate(const std::vector<std::string>& dnsNames,
                                    const std::vector<std::string>& ipAddresses) {
  TestCertificate cert;
  cert.directory = MakeTempDirectory("blog-cert-");
  cert.certFile = cert.directory + "/cert.pem";
  cert.keyFile = cert.directory + "/key.pem";
  std::string names;
  for (const auto& n : dnsNames) names += (names.empty() ? "DNS:" : ",DNS:") + n;
  for (const auto& ip : ipAddresses) names += (names.empty() ? "IP:" : ",IP:") + ip;
  const pid_t pid =
      Spawn({"openssl", "req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1",
             "-nodes", "-days", "2", "-subj", "/CN=blog test", "-addext", "subjectAltName=" + names,
             "-keyout", cert.keyFile, "-out", cert.certFile},
            -1);
  int status = 0;
  // Waiting for openssl to exit ensures both files are written before the caller uses them. A
  // failure is reported to the test, yet the paths are still returned.
  if (pid < 0 || ::waitpid(pid, &status, 0) != pid || !WIFEXITED(status) ||
      WEXITSTATUS(status) != 0) {
    ADD_FAILURE() << "openssl could not make a test certificate";
  }
  return cert;
}

SmtpPeer::SmtpPeer(SmtpPeerOptions options) {
  directory_ = MakeTempDirectory("blog-smtp-peer-");
  std::vector<std::string> args = {"/usr/bin/python3", BLOG_SMTP_PEER_SCRIPT, "--dir", directory_};
  if (!options.certFile.empty()) {
    args.insert(args.end(), {"--cert", options.certFile, "--key", options.keyFile});
  }
  if (!options.user.empty()) {
    args.insert(args.end(), {"--user", options.user, "--password", options.password});
  }
  if (options.authWithoutTls) args.emplace_back("--auth-without-tls");
  if (options.smtputf8) args.emplace_back("--smtputf8");

  int pipeFds[2];
  if (::pipe2(pipeFds, O_CLOEXEC) != 0) {
    ADD_FAILURE() << "pipe: " << std::strerror(errno);
    return;
  }
  // Once the child has its copy, the parent closes its own write end. Were it left open, the read
  // below would not see end of file when the peer exits early, and the test would sit out the full
  // 20 seconds.
  pid_ = Spawn(args, pipeFds[1]);
  ::close(pipeFds[1]);

  // The peer prints "PORT <n>" once it listens.
  std::string out;
  const auto deadline = Clock::now() + std::chrono::seconds(20);
  // One read may bring only part of the line, so the pieces are collected until the newline. A
  // failed spawn (pid -1) skips the loop and ends in the port check below.
  while (pid_ > 0 && out.find('\n') == std::string::npos) {
    pollfd p{pipeFds[0], POLLIN, 0};
    if (::poll(&p, 1, RemainingMillis(deadline)) <= 0) break;
    char buffer[256];
    const ssize_t n = ::read(pipeFds[0], buffer, sizeof buffer);
    if (n <= 0) break;
    out.append(buffer, static_cast<std::size_t>(n));
  }
  ::close(pipeFds[0]);
  // The number starts after the five characters of "PORT ", and atoi stops at the newline: "PORT
  // 2525\n" gives 2525. Other output leaves the port at 0, the sign of a failed start.
  if (out.starts_with("PORT ")) port_ = std::atoi(out.c_str() + 5);
  if (port_ == 0) ADD_FAILURE() << "the SMTP peer did not start; it printed: " << out;
}

SmtpPeer::~SmtpPeer() {
  // The peer is reaped before its directory is removed, so it can no longer write there, and no
  // zombie process is left behind.
  if (pid_ > 0) {
    ::kill(pid_, SIGTERM);
    int status = 0;
    ::waitpid(pid_, &status, 0);
  }
  if (!directory_.empty()) {
    std::error_code ignored;
    std::filesystem::remove_all(directory_, ignored);
  }
}

// Counts up from 0.env to the first missing number: with 0.env and 1.env present the result is 2.
// The numbering therefore must have no gaps.
std::size_t SmtpPeer::MailCount() const {
  std::size_t count = 0;
  while (std::filesystem::exists(directory_ + "/" + std::to_string(count) + ".env")) ++count;
  return count;
}

// The .env file is the signal that a message is stored. The .eml file is read just once after it,
// so the peer must have finished it by then; if it cannot be opened, `content` is empty.
std::optional<ReceivedMail> SmtpPeer::WaitMail(std::size_t index,
                                               std::chrono::milliseconds timeout) const {
  const std::string base = directory_ + "/" + std::to_string(index);
  const auto deadline = Clock::now() + timeout;
  std::optional<std::string> env;
  // Polling with a short pause: the peer is another process, there is nothing to wait on.
  while (!(env = ReadFile(base + ".env"))) {
    if (Clock::now() >= deadline) return std::nullopt;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  ReceivedMail mail;
  std::istringstream lines(*env);
  for (std::string line; std::getline(lines, line);) {
    const auto blank = line.find(' ');
    const std::string key = line.substr(0, blank);
    const std::string value = blank == std::string::npos ? "" : line.substr(blank + 1);
    if (key == "from") mail.from = value;
    if (key == "to") mail.to.push_back(value);
    if (key == "option") mail.mailOptions.push_back(value);
    if (key == "login") mail.login = value;
  }
  mail.content = ReadFile(base + ".eml").value_or("");
  return mail;
}

FakeSmtpServer::FakeSmtpServer(std::string greeting, Responder respond,
                               const std::string& bindAddress)
    : respond_(std::move(respond)) {
  listenFd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  socklen_t length = sizeof address;
  // The port in the zeroed address is 0, so the kernel picks a free one and getsockname reads it
  // back. If a step fails, no thread is started and Port() stays 0.
  if (listenFd_ < 0 || ::inet_pton(AF_INET, bindAddress.c_str(), &address.sin_addr) != 1 ||
      ::bind(listenFd_, reinterpret_cast<sockaddr*>(&address), length) != 0 ||
      ::listen(listenFd_, 4) != 0 ||
      ::getsockname(listenFd_, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
    ADD_FAILURE() << "fake SMTP server: " << std::strerror(errno);
    return;
  }
  port_ = ntohs(address.sin_port);
  thread_ = std::thread([this, greeting = std::move(greeting)] { Serve(greeting); });
}

FakeSmtpServer::~FakeSmtpServer() {
  stop_ = true;
  // The thread uses the listening socket and the members, so it must end before the socket is
  // closed. It is not joinable when the constructor failed.
  if (thread_.joinable()) thread_.join();
  if (listenFd_ >= 0) ::close(listenFd_);
}

// Runs on the server's own thread: accepts one client, then alternates between command lines and
// message data until the client leaves or the destructor sets `stop_`. The tests read the results
// through members guarded by `mutex_`.
void FakeSmtpServer::Serve(std::string greeting) {
  const auto markClosed = [this] {
    std::lock_guard lock(mutex_);
    closed_ = true;
    closedChanged_.notify_all();
  };
  // Short poll rounds let the destructor stop a server whose client never comes or never leaves.
  int fd = -1;
  while (!stop_ && fd < 0) {
    pollfd p{listenFd_, POLLIN, 0};
    if (::poll(&p, 1, 50) > 0) fd = ::accept4(listenFd_, nullptr, nullptr, SOCK_CLOEXEC);
  }
  // Stopped before a client came: the closed flag is still set, so that a waiter is released.
  if (fd < 0) return markClosed();

  // MSG_NOSIGNAL keeps a client that has already hung up from killing the test process with
  // SIGPIPE. The send result is ignored because the next recv shows the closed connection.
  const auto send = [fd](std::string reply) {
    if (reply.empty()) return;
    if (!reply.ends_with("\r\n")) reply += "\r\n";
    (void)::send(fd, reply.data(), reply.size(), MSG_NOSIGNAL);
  };
  send(greeting);
  std::string buffer;
  bool inData = false;
  while (!stop_) {
    pollfd p{fd, POLLIN, 0};
    if (::poll(&p, 1, 50) <= 0) continue;
    char chunk[4096];
    const ssize_t n = ::recv(fd, chunk, sizeof chunk, 0);
    if (n <= 0) break;
    buffer.append(chunk, static_cast<std::size_t>(n));
    // One recv may bring several lines or half of one, so everything complete in `buffer` is
    // handled and the rest waits for more bytes.
    for (;;) {
      if (inData) {
        // The data ends with the line "." right after a CRLF (or as the very first line).
        std::size_t end = buffer.starts_with(".\r\n") ? 0 : buffer.find("\r\n.\r\n");
        if (end == std::string::npos) break;
        // Moves `end` past the terminator, 3 bytes for ".\r\n" and 5 for "\r\n.\r\n". With
        // "hi\r\n.\r\n" the match is at 2, so 7 bytes are stored and erased.
        end += end == 0 ? 3 : 5;
        {
          std::lock_guard lock(mutex_);
          data_ = buffer.substr(0, end);
        }
        buffer.erase(0, end);
        inData = false;
        send(respond_("."));
        continue;
      }
      const auto end = buffer.find("\r\n");
      if (end == std::string::npos) break;
      std::string line = buffer.substr(0, end);
      buffer.erase(0, end + 2);
      {
        std::lock_guard lock(mutex_);
        lines_.push_back(line);
      }
      // The reply function is called without the lock, so it may itself call Lines() or Data(). It
      // runs on the server thread, so state it shares with the test needs its own protection.
      std::string reply = respond_(line);
      inData = reply.starts_with("354");
      send(std::move(reply));
    }
  }
  ::close(fd);
  markClosed();
}

bool FakeSmtpServer::WaitClosed(std::chrono::milliseconds timeout) {
  std::unique_lock lock(mutex_);
  // The predicate is checked before waiting, so a connection that closed before this call is
  // noticed at once.
  return closedChanged_.wait_for(lock, timeout, [this] { return closed_; });
}

std::vector<std::string> FakeSmtpServer::Lines() const {
  std::lock_guard lock(mutex_);
  return lines_;
}

std::string FakeSmtpServer::Data() const {
  std::lock_guard lock(mutex_);
  return data_;
}

FakeSmtpServer::Responder FakeSmtpServer::Dialogue(
    std::vector<std::string> ehloExtensions,
    std::vector<std::pair<std::string, std::string>> overrides) {
  // "250 fake.test" alone, or "250-fake.test", "250-EXT1", ..., "250 EXTn".
  std::string ehlo = ehloExtensions.empty() ? "250 fake.test" : "250-fake.test\r\n";
  for (std::size_t i = 0; i < ehloExtensions.size(); ++i) {
    ehlo += (i + 1 < ehloExtensions.size() ? "250-" : "250 ") + ehloExtensions[i] + "\r\n";
  }
  // The replies are captured by value because the returned function outlives the arguments. The
  // first matching override wins, so a longer prefix must be listed before a shorter one that
  // covers it.
  return [ehlo, overrides = std::move(overrides)](std::string_view line) -> std::string {
    for (const auto& [prefix, reply] : overrides) {
      if (line.starts_with(prefix)) return reply;
    }
    if (line.starts_with("EHLO")) return ehlo;
    if (line.starts_with("HELO") || line.starts_with("MAIL FROM:") ||
        line.starts_with("RCPT TO:")) {
      return "250 ok";
    }
    if (line == "DATA") return "354 go ahead";
    if (line == ".") return "250 queued";
    if (line == "QUIT") return "221 bye";
    // A lone "*" is how an SMTP client cancels an AUTH exchange.
    if (line == "*") return "501 cancelled";
    return "500 unrecognised";
  };
}

}  // namespace testsupport
