// A load client for pages that miss the cache: keep-alive connections that
// each ask for addresses from a list, with every latency kept for percentiles.
//
//   cold_client PORT CONNECTIONS PATHS_FILE [SECONDS]
//     each connection takes the next address of the file until all are asked
//     once (or SECONDS have passed); prints requests, seconds, req/s, p50/p99
//     in ms, answers other than 200 and broken connections.
//   cold_client PORT CONNECTIONS PATHS_FILE stampede ROUNDS
//     all connections open first, then start at once: connection i asks for
//     address (i + k) mod n in round k; prints when 99% and all of the first
//     requests were answered, counted from the start, and the same figures.
// With LATENCIES=FILE in the environment every latency (ms) is appended to FILE.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <barrier>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

int Connect(unsigned short port) {
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  if (fd < 0) return -1;
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(port);
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
    ::close(fd);
    return -1;
  }
  const int on = 1;
  ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
  return fd;
}

// One GET on an open connection: the answer's status, or 0 when the
// connection broke before a whole answer arrived.
int Get(int fd, const std::string& path, std::string& buffer) {
  const std::string request = "GET " + path + " HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n";
  if (::send(fd, request.data(), request.size(), MSG_NOSIGNAL) !=
      static_cast<ssize_t>(request.size()))
    return 0;
  buffer.clear();
  std::size_t headerEnd = std::string::npos;
  char chunk[65536];
  while (headerEnd == std::string::npos) {
    const ssize_t n = ::recv(fd, chunk, sizeof chunk, 0);
    if (n <= 0) return 0;
    buffer.append(chunk, static_cast<std::size_t>(n));
    headerEnd = buffer.find("\r\n\r\n");
  }
  std::string head = buffer.substr(0, headerEnd);
  std::transform(head.begin(), head.end(), head.begin(),
                 [](unsigned char c) { return std::tolower(c); });
  const auto at = head.find("\r\ncontent-length:");
  if (at == std::string::npos || !head.starts_with("http/1.1 ")) return 0;
  const std::size_t length = std::strtoul(head.c_str() + at + 17, nullptr, 10);
  while (buffer.size() < headerEnd + 4 + length) {
    const ssize_t n = ::recv(fd, chunk, sizeof chunk, 0);
    if (n <= 0) return 0;
    buffer.append(chunk, static_cast<std::size_t>(n));
  }
  return std::atoi(head.c_str() + 9);
}

double Percentile(std::vector<double> values, double share) {
  if (values.empty()) return 0;
  std::sort(values.begin(), values.end());
  const auto index = static_cast<std::size_t>(share * static_cast<double>(values.size() - 1) + 0.5);
  return values[std::min(index, values.size() - 1)];
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 4 || argc > 6) {
    std::fprintf(stderr,
                 "usage: cold_client PORT CONNECTIONS PATHS_FILE [SECONDS | stampede ROUNDS]\n");
    return 2;
  }
  const auto port = static_cast<unsigned short>(std::atoi(argv[1]));
  const int connections = std::atoi(argv[2]);
  std::vector<std::string> paths;
  std::ifstream file(argv[3]);
  for (std::string line; std::getline(file, line);)
    if (!line.empty()) paths.push_back(line);
  const bool stampede = argc == 6 && std::string_view(argv[4]) == "stampede";
  const int rounds = stampede ? std::atoi(argv[5]) : 0;
  const double limit = argc == 5 ? std::atof(argv[4]) : 0;
  if (paths.empty() || connections < 1 || (argc == 6 && (!stampede || rounds < 1))) {
    std::fprintf(stderr, "cold_client: nothing to ask for\n");
    return 2;
  }

  std::vector<std::vector<double>> latencies(connections);  // ms, per connection
  std::vector<double> firstDone(connections, 0);            // ms after the start
  std::atomic<std::size_t> next{0};
  std::atomic<int> failures{0}, others{0};
  std::barrier start(connections + 1);
  Clock::time_point begin;
  std::vector<std::thread> threads;
  for (int c = 0; c < connections; ++c) {
    threads.emplace_back([&, c] {
      const int fd = Connect(port);
      start.arrive_and_wait();  // every connection is open before the first request
      start.arrive_and_wait();  // `begin` is set
      if (fd < 0) {
        ++failures;
        return;
      }
      std::string buffer;
      for (int k = 0;; ++k) {
        std::size_t index;
        if (stampede) {
          if (k == rounds) break;
          index = (static_cast<std::size_t>(c) + static_cast<std::size_t>(k)) % paths.size();
        } else {
          index = next++;
          if (index >= paths.size()) break;
        }
        const auto sent = Clock::now();
        if (limit > 0 && std::chrono::duration<double>(sent - begin).count() >= limit) break;
        const int status = Get(fd, paths[index], buffer);
        if (status == 0) {
          ++failures;
          break;  // the connection's state is unknown now
        }
        if (status != 200) ++others;
        const auto done = Clock::now();
        latencies[c].push_back(std::chrono::duration<double, std::milli>(done - sent).count());
        if (k == 0) firstDone[c] = std::chrono::duration<double, std::milli>(done - begin).count();
      }
      ::close(fd);
    });
  }
  start.arrive_and_wait();
  begin = Clock::now();
  start.arrive_and_wait();
  for (auto& thread : threads) thread.join();
  const double seconds = std::chrono::duration<double>(Clock::now() - begin).count();

  std::vector<double> all;
  for (const auto& own : latencies) all.insert(all.end(), own.begin(), own.end());
  if (const char* file = std::getenv("LATENCIES")) {
    std::ofstream out(file, std::ios::app);
    for (const double ms : all) out << ms << '\n';
  }
  std::printf("requests=%zu seconds=%.3f rps=%.0f p50_ms=%.2f p99_ms=%.2f not_200=%d broken=%d",
              all.size(), seconds, static_cast<double>(all.size()) / seconds, Percentile(all, 0.5),
              Percentile(all, 0.99), others.load(), failures.load());
  if (stampede)
    std::printf(" first_99_ms=%.1f first_all_ms=%.1f", Percentile(firstDone, 0.99),
                *std::max_element(firstDone.begin(), firstDone.end()));
  std::printf("\n");
  return failures.load() == 0 && others.load() == 0 ? 0 : 1;
}
