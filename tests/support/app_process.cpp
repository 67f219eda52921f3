#include "tests/support/app_process.hpp"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <thread>

namespace testsupport {
namespace fs = std::filesystem;

namespace {

std::string EnvOr(const char* name, const std::string& fallback) {
  const char* v = std::getenv(name);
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

}  // namespace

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
  fs::create_directories(fs::path(dir) / "cmd/app");
  fs::create_directories(fs::path(dir) / "internal");
  fs::copy(source / "internal/templates", fs::path(dir) / "internal/templates",
           fs::copy_options::recursive);
  fs::copy(source / "web", fs::path(dir) / "web", fs::copy_options::recursive);
}

AppProcess::AppProcess(std::vector<std::string> args, std::string root) {
  if (root.empty()) root = EnvOr("BLOG_SOURCE_DIR", ".");
  const std::string binary = EnvOr("BLOG_APP", "app");
  const std::string logs = MakeTempDir("blog-app-out");
  outPath_ = logs + "/stdout";
  errPath_ = logs + "/stderr";
  const std::string cwd = root + "/cmd/app";

  std::vector<std::string> argv_storage = {binary};
  argv_storage.insert(argv_storage.end(), args.begin(), args.end());
  std::vector<char*> argv;
  for (auto& a : argv_storage) argv.push_back(a.data());
  argv.push_back(nullptr);

  pid_ = ::fork();
  if (pid_ == 0) {
    int out = ::open(outPath_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    int err = ::open(errPath_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    ::dup2(out, 1);
    ::dup2(err, 2);
    if (::chdir(cwd.c_str()) != 0) ::_exit(127);
    ::execv(binary.c_str(), argv.data());
    ::_exit(127);
  }
}

AppProcess::~AppProcess() { Kill(); }

bool AppProcess::Running() {
  if (pid_ <= 0) return false;
  int status = 0;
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
    if (!Running()) return false;
    if (CanConnect(port)) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return false;
}

int AppProcess::WaitExit(std::chrono::milliseconds timeout) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  while (Running()) {
    if (std::chrono::steady_clock::now() >= deadline) {
      Kill();
      return -1;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return status_;
}

void AppProcess::Kill() {
  if (pid_ <= 0) return;
  ::kill(pid_, SIGKILL);
  int status = 0;
  ::waitpid(pid_, &status, 0);
  pid_ = -1;
}

std::string AppProcess::Stdout() const { return ReadFile(outPath_); }
std::string AppProcess::Stderr() const { return ReadFile(errPath_); }

RunningApp::RunningApp(std::map<std::string, std::string> settings, std::string root)
    : port_(FreePort()), dir_(MakeTempDir("blog-app")) {
  settings["APP_PORT"] = std::to_string(port_);
  config_ = WriteConfig(dir_, settings);
  process_ = std::make_unique<AppProcess>(std::vector<std::string>{"-config=" + config_}, root);
  if (!process_->WaitListening(port_)) {
    throw std::runtime_error("app did not start listening; stderr: " + process_->Stderr() +
                             " stdout: " + process_->Stdout());
  }
}

}  // namespace testsupport
