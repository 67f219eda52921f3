// Preloaded into the server by bench/run: counts every malloc, calloc and
// realloc of the process, and on SIGUSR1 writes the count as a decimal line
// to the file named by BLOG_MALLOC_COUNT_FILE. Two readings around a known
// number of requests give the heap allocations per request. A benchmark that
// links the library reads the count directly (bench/malloc_count.hpp).
#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <cstddef>
#include <cstdlib>

extern "C" {
void* __libc_malloc(std::size_t size);
void* __libc_calloc(std::size_t count, std::size_t size);
void* __libc_realloc(void* pointer, std::size_t size);
}

namespace {

std::atomic<unsigned long long> allocations{0};
int countFile = -1;

void WriteCount(int) {
  // Only async-signal-safe calls: format by hand, then one pwrite.
  char text[32];
  char* end = text + sizeof text;
  char* p = end;
  *--p = '\n';
  unsigned long long n = allocations.load(std::memory_order_relaxed);
  do {
    *--p = static_cast<char>('0' + n % 10);
    n /= 10;
  } while (n != 0);
  if (countFile >= 0) {
    (void)!ftruncate(countFile, 0);
    (void)!pwrite(countFile, p, static_cast<std::size_t>(end - p), 0);
  }
}

__attribute__((constructor)) void Install() {
  const char* path = std::getenv("BLOG_MALLOC_COUNT_FILE");
  if (path == nullptr) return;
  countFile = open(path, O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
  struct sigaction action {};
  action.sa_handler = WriteCount;
  action.sa_flags = SA_RESTART;
  sigaction(SIGUSR1, &action, nullptr);
}

}  // namespace

extern "C" {

unsigned long long blog_malloc_count() { return allocations.load(std::memory_order_relaxed); }

void* malloc(std::size_t size) {
  allocations.fetch_add(1, std::memory_order_relaxed);
  return __libc_malloc(size);
}

void* calloc(std::size_t count, std::size_t size) {
  allocations.fetch_add(1, std::memory_order_relaxed);
  return __libc_calloc(count, size);
}

void* realloc(void* pointer, std::size_t size) {
  allocations.fetch_add(1, std::memory_order_relaxed);
  return __libc_realloc(pointer, size);
}
}
