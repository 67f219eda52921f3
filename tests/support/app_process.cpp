/*
 * Runs the server binary as a child process and watches it from outside. AppProcess forks, sends
 * the child's output to two files and then polls: Running collects the exit status, and the Wait
 * methods call it in a loop until their condition or the timeout. RunningApp builds on it by
 * writing a config, starting the process and returning once the port accepts connections. pid_
 * ties these together: it is positive while the child has not been reaped and -1 afterwards, which
 * keeps later calls from waiting for or signalling a process that is gone.
 */
#include "tests/support/app_process.hpp"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <stdexcept>
#include <thread>

#include "tests/support/http_client.hpp"

namespace testsupport {
namespace fs = std::filesystem;

namespace {

std::string EnvOr(const char* name, const std::string& fallback) {
  const char* v = std::getenv(name);
  // A variable that is set but empty counts as unset.
  return v && *v ? v : fallback;
}

std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

bool CanConnect(int port) {
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(static_cast<uint16_t>(port));
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  bool ok = ::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
  ::close(fd);
  return ok;
}

// The socket inodes the process `pid` holds open, from the links in /proc/<pid>/fd.
std::set<std::string> SocketInodes(pid_t pid) {
  std::set<std::string> inodes;
  std::error_code ec;
  for (const auto& fd : fs::directory_iterator("/proc/" + std::to_string(pid) + "/fd", ec)) {
    // A descriptor may close between the listing and this read; the error code then skips it
    // instead of throwing.
    const std::string target = fs::read_symlink(fd.path(), ec).string();  // "socket:[1234]"
    if (!ec && target.starts_with("socket:[") && target.ends_with("]")) {
      // Cuts off the 8 characters of "socket:[" and the closing bracket: "socket:[1234]" has 13
      // characters, so 13 - 9 = 4 are kept, "1234".
      inodes.insert(target.substr(8, target.size() - 9));
    }
  }
  return inodes;
}

// The local port of a listening socket in `table` (/proc/<pid>/net/tcp or tcp6) whose inode
// is among `inodes`; 0 when there is none.
int ListeningPortIn(const std::string& table, const std::set<std::string>& inodes) {
  std::ifstream in(table);
  std::string line;
  std::getline(in, line);  // the column names
  while (std::getline(in, line)) {
    std::istringstream fields(line);
    std::string slot, local, remote, state, queues, timer, retransmits, uid, timeout, inode;
    fields >> slot >> local >> remote >> state >> queues >> timer >> retransmits >> uid >>
        timeout >> inode;
    const auto colon = local.rfind(':');
    // State 0A is a listening socket. The address is hexadecimal, so "0100007F:1F90" gives port
    // 8080.
    if (state == "0A" && inodes.contains(inode) && colon != std::string::npos) {
      return std::stoi(local.substr(colon + 1), nullptr, 16);
    }
  }
  return 0;
}

}  // namespace

// Binding to port 0 makes the system pick a port, which getsockname then reads back. The socket is
// closed again, so the number is not reserved for the caller.
int FreePort() {
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
  socklen_t len = sizeof addr;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
  ::close(fd);
  return ntohs(addr.sin_port);
}

std::string MakeTempDir(const std::string& prefix) {
  std::string pattern = (fs::temp_directory_path() / (prefix + "-XXXXXX")).string();
  // mkdtemp replaces the X's in place, so `pattern` holds the real path afterwards.
  if (!::mkdtemp(pattern.data())) throw std::runtime_error("mkdtemp failed");
  return pattern;
}

std::string WriteConfig(const std::string& dir,
                        const std::map<std::string, std::string>& settings) {
  std::string path = dir + "/blog.env";
  std::ofstream out(path, std::ios::binary);
  for (const auto& [key, value] : settings) out << key << '=' << value << '\n';
  return path;
}

void CopyRuntimeTree(const std::string& dir) {
  const fs::path source = EnvOr("BLOG_SOURCE_DIR", ".");
  // Stays empty, but has to exist because AppProcess starts the binary in cmd/app under its root.
  fs::create_directories(fs::path(dir) / "cmd/app");
  fs::create_directories(fs::path(dir) / "internal");
  fs::copy(source / "internal/templates", fs::path(dir) / "internal/templates",
           fs::copy_options::recursive);
  fs::copy(source / "web", fs::path(dir) / "web", fs::copy_options::recursive);
  fs::create_directories(fs::path(dir) / "internal/highlight");
  fs::copy(source / "internal/highlight/languages", fs::path(dir) / "internal/highlight/languages",
           fs::copy_options::recursive);
}

AppProcess::AppProcess(std::vector<std::string> args, std::string root, std::string binary,
                       ProcessLimits limits) {
  if (root.empty()) root = EnvOr("BLOG_SOURCE_DIR", ".");
  if (binary.empty()) binary = EnvOr("BLOG_APP", "app");
  const std::string logs = MakeTempDir("blog-app-out");
  outPath_ = logs + "/stdout";
  errPath_ = logs + "/stderr";
  const std::string cwd = root + "/cmd/app";

  std::vector<std::string> argv_storage = {binary};
  argv_storage.insert(argv_storage.end(), args.begin(), args.end());
  std::vector<char*> argv;
  // These pointers lead into argv_storage, which must not change or go away before the exec.
  for (auto& a : argv_storage) argv.push_back(a.data());
  argv.push_back(nullptr);

  // The write end closes on exec, so the read below returns once the child runs the server.
  int started[2];
  if (::pipe2(started, O_CLOEXEC) != 0) throw std::runtime_error("pipe2 failed");
  pid_ = ::fork();
  if (pid_ == 0) {
    int out = ::open(outPath_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    int err = ::open(errPath_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    ::dup2(out, 1);
    ::dup2(err, 2);
    // Nothing else of the test process goes along (a proxy's or a peer's listening socket
    // would keep its port open and look like one of the server's own sockets).
    const unsigned keep = static_cast<unsigned>(started[1]);
    ::close_range(3, keep - 1, 0);
    ::close_range(keep + 1, ~0U, 0);
    // Zero leaves the inherited limits alone. Failing here exits with 126, while a failed chdir or
    // exec gives 127.
    if (limits.softDescriptors != 0) {
      const rlimit descriptors{limits.softDescriptors, limits.hardDescriptors};
      if (::setrlimit(RLIMIT_NOFILE, &descriptors) != 0) ::_exit(126);
    }
    if (::chdir(cwd.c_str()) != 0) ::_exit(127);
    ::execv(binary.c_str(), argv.data());
    ::_exit(127);
  }
  ::close(started[1]);
  char byte;
  // No byte is ever sent: the read ends with 0 when the exec, or the child's exit, closes the last
  // write end. A failed exec therefore shows up later, as exit status 127. Only an interrupting
  // signal repeats the read.
  while (::read(started[0], &byte, 1) < 0 && errno == EINTR) {
  }
  ::close(started[0]);
}

AppProcess::~AppProcess() { Kill(); }

bool AppProcess::Running() {
  if (pid_ <= 0) return false;
  int status = 0;
  // Does not block, and reaps the child if it has ended, so its status can be fetched just this
  // once and is kept in status_. A child killed by signal 9 gets 128 + 9 = 137.
  pid_t r = ::waitpid(pid_, &status, WNOHANG);
  if (r == pid_) {
    status_ = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    pid_ = -1;
    return false;
  }
  return true;
}

bool AppProcess::WaitListening(int port, std::chrono::milliseconds timeout) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  while (std::chrono::steady_clock::now() < deadline) {
    // A child that has exited ends the wait at once instead of using up the timeout.
    if (!Running()) return false;
    if (CanConnect(port)) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return false;
}

int AppProcess::WaitListeningPort(std::chrono::milliseconds timeout) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  while (std::chrono::steady_clock::now() < deadline && Running()) {
    // Read anew each round, as the server opens its socket some time after it starts. The tables
    // under net list the sockets of the whole network namespace, and the inodes pick out this
    // process's own.
    const std::set<std::string> inodes = SocketInodes(pid_);
    const std::string net = "/proc/" + std::to_string(pid_) + "/net/";
    for (const char* table : {"tcp", "tcp6"}) {
      if (int port = ListeningPortIn(net + table, inodes); port != 0) return port;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return 0;
}

int AppProcess::WaitExit(std::chrono::milliseconds timeout) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  while (Running()) {
    if (std::chrono::steady_clock::now() >= deadline) {
      // A process that outlives the timeout is killed, and -1 tells this apart from a real exit
      // status.
      Kill();
      return -1;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return status_;
}

// SIGKILL cannot be caught, so the blocking wait ends and leaves no zombie. Calling it again, or
// after Running has reaped the child, does nothing.
void AppProcess::Kill() {
  if (pid_ <= 0) return;
  ::kill(pid_, SIGKILL);
  int status = 0;
  ::waitpid(pid_, &status, 0);
  pid_ = -1;
}

// Reads the file at each call, so while the process runs this is what it has written so far.
std::string AppProcess::Stdout() const { return ReadFile(outPath_); }
std::string AppProcess::Stderr() const { return ReadFile(errPath_); }

RunningApp::RunningApp(std::map<std::string, std::string> settings, std::string root,
                       ProcessLimits limits)
    : dir_(MakeTempDir("blog-app")) {
  // An empty port lets the system choose one as the server binds, so tests running side by
  // side never race for a port picked in advance; the port is then read from the process.
  settings["APP_PORT"] = "";
  // Uploaded pictures go to the test's own folder, never into the checkout.
  settings.try_emplace("MEDIA_DIR", dir_ + "/media");
  config_ = WriteConfig(dir_, settings);
  process_ = std::make_unique<AppProcess>(std::vector<std::string>{"-config=" + config_}, root, "",
                                          limits);
  port_ = process_->WaitListeningPort();
  // The first wait finds the port in the process tables, the second proves that it takes
  // connections. If this throws, process_ is already built and its destructor kills the child.
  if (port_ == 0 || !process_->WaitListening(port_)) {
    throw std::runtime_error("app did not start listening; stderr: " + process_->Stderr() +
                             " stdout: " + process_->Stdout());
  }
}

bool RunningApp::WaitSearchIndex() {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  for (;;) {
    auto r = Fetch(port_, "GET", "/search?q=x");
    // A 503 or no answer means trying again; any other status counts as ready.
    if (r && r->status != 503) return true;
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
}

}  // namespace testsupport
