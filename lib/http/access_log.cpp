/*
 * Turns request records into JSON lines and moves them to a file or standard output without making
 * the recording threads wait for the write. Record formats a line and copies it into the ring of
 * its producer, or counts it as dropped when it does not fit. One writer thread empties the rings
 * at intervals through WriteOut. Prepare must come before Start and Record, and Stop joins the
 * writer and then writes out what is left. Head and tail of each ring pass bytes between the two
 * sides without a lock; the mutex covers the stop flag and the wait.
 */
#include "lib/http/access_log.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstring>
#include <ctime>
#include <utility>

#include "lib/log/log.hpp"
#include "lib/posix/error_text.hpp"
#include "lib/text/utf8.hpp"

namespace http {
namespace {

constexpr int kFileMode = 0640;

void AppendNumber(std::uint64_t value, std::string& out) {
  char digits[24];
  const auto [end, ec] = std::to_chars(digits, digits + sizeof digits, value);
  out.append(digits, end);
}

// `value` in `width` digits with leading zeros.
void AppendPadded(std::uint64_t value, int width, std::string& out) {
  char digits[24];
  // Filled from the right; digits beyond the width are lost, so callers pass values that fit. 7 in
  // width 2 gives "07".
  for (int i = width - 1; i >= 0; --i) {
    digits[i] = static_cast<char>('0' + value % 10);
    value /= 10;
  }
  out.append(digits, static_cast<std::size_t>(width));
}

// Printable ASCII other than '"' and '\\': copied as it is.
constexpr bool IsPlain(unsigned char byte) noexcept {
  return byte >= 0x20 && byte < 0x7f && byte != '"' && byte != '\\';
}

// Input may hold any bytes, yet the result is one valid JSON string on one line, since line ends
// inside it are escaped.
void AppendJsonString(std::string_view text, std::string& out) {
  static constexpr char kHex[] = "0123456789abcdef";
  out.push_back('"');
  std::size_t i = 0;
  while (i < text.size()) {
    // Paths, addresses and user agents are mostly plain: one append per run.
    std::size_t plain = i;
    while (plain < text.size() && IsPlain(static_cast<unsigned char>(text[plain]))) ++plain;
    if (plain > i) {
      out.append(text.data() + i, plain - i);
      i = plain;
      if (i == text.size()) break;
    }
    const auto byte = static_cast<unsigned char>(text[i]);
    if (byte >= 0x80) {
      const std::size_t start = i;
      // The loop relies on this call moving i forward on malformed bytes as well; such bytes are
      // replaced, so the log stays valid UTF-8.
      if (text::NextCodePoint(text, i) < 0) {
        out.append("\\ufffd");
      } else {
        out.append(text.substr(start, i - start));
      }
      continue;
    }
    ++i;
    if (byte == '"' || byte == '\\') {
      out.push_back('\\');
      out.push_back(static_cast<char>(byte));
    } else if (byte < 0x20 || byte == 0x7f) {
      out.append("\\u00");
      out.push_back(kHex[byte >> 4]);
      out.push_back(kHex[byte & 0xf]);
    } else {
      out.push_back(static_cast<char>(byte));
    }
  }
  out.push_back('"');
}

// "2024-05-01T09:04:05." for `seconds` since the epoch.
void AppendSecond(std::time_t seconds, std::string& out) {
  std::tm utc{};
  gmtime_r(&seconds, &utc);
  const struct {
    int value;
    int width;
    char after;
  } parts[] = {{utc.tm_year + 1900, 4, '-'}, {utc.tm_mon + 1, 2, '-'}, {utc.tm_mday, 2, 'T'},
               {utc.tm_hour, 2, ':'},        {utc.tm_min, 2, ':'},     {utc.tm_sec, 2, '.'}};
  for (const auto& part : parts) {
    AppendPadded(static_cast<std::uint64_t>(part.value), part.width, out);
    out.push_back(part.after);
  }
}

// "2024-05-01T09:04:05.123456Z". Each thread keeps the text of the last
// second it wrote: lines come many to a second, and gmtime_r costs more than
// the rest of the time's text.
void AppendTime(std::chrono::system_clock::time_point time, std::string& out) {
  const auto micros =
      std::chrono::duration_cast<std::chrono::microseconds>(time.time_since_epoch()).count();
  const std::time_t seconds = static_cast<std::time_t>(micros / 1000000);
  // Kept per thread, so the cached text needs no lock.
  thread_local std::time_t lastSecond = -1;
  thread_local std::string lastText;
  if (seconds != lastSecond) {
    lastText.clear();
    AppendSecond(seconds, lastText);
    lastSecond = seconds;
  }
  out.append(lastText);
  // The part below a second: 1714554245123456 microseconds give second 1714554245 and "123456".
  AppendPadded(static_cast<std::uint64_t>(micros % 1000000), 6, out);
  out.push_back('Z');
}

}  // namespace

void AppendAccessLogLine(const RequestRecord& r, std::string& out) {
  out.append("{\"time\":\"");
  AppendTime(r.started, out);
  out.append("\",\"http.request.method\":");
  AppendJsonString(r.method, out);
  out.append(",\"url.path\":");
  AppendJsonString(r.path, out);
  out.append(",\"url.query\":");
  AppendJsonString(r.query, out);
  out.append(",\"http.response.status_code\":");
  // A negative status is written as 0, as the cast would turn it into a huge number.
  AppendNumber(static_cast<std::uint64_t>(r.status < 0 ? 0 : r.status), out);
  out.append(",\"http.response.body.size\":");
  AppendNumber(r.bodyBytes, out);
  out.append(",\"client.address\":");
  AppendJsonString(r.clientAddress, out);
  out.append(",\"user_agent.original\":");
  AppendJsonString(r.userAgent, out);
  out.append(",\"http.server.request.duration\":");
  const auto nanoseconds =
      static_cast<std::uint64_t>(r.duration.count() < 0 ? 0 : r.duration.count());
  // Seconds with six decimals, cut and not rounded: 1234567890 nanoseconds give "1.234567".
  AppendNumber(nanoseconds / 1000000000, out);
  out.push_back('.');
  AppendPadded(nanoseconds % 1000000000 / 1000, 6, out);
  out.append(",\"page_cache.hit\":");
  out.append(r.cacheHit ? "true" : "false");
  out.append("}\n");
}

// One network thread's share: its line buffer and a ring of bytes that it
// fills and the writer empties. `head` and `tail` count bytes ever put in
// and taken out; each has one writer.
struct AccessLog::Ring {
  // The ring bytes start uninitialised; just those between tail and head are ever read. The line
  // buffer is reused from record to record to spare allocations.
  explicit Ring(std::size_t bytes) : capacity(bytes), data(new char[bytes]) { line.reserve(1024); }

  const std::size_t capacity;
  std::unique_ptr<char[]> data;
  std::string line;  // the producer's
  // Each counter has its own 64-byte block, so the producer and the writer do not slow each other
  // by writing to a shared cache line.
  alignas(64) std::atomic<std::uint64_t> head{0};
  alignas(64) std::atomic<std::uint64_t> tail{0};
  alignas(64) std::atomic<std::uint64_t> dropped{0};
};

error::Result<std::shared_ptr<AccessLog>> AccessLog::Open(const std::string& destination) {
  return Open(destination, Options{});
}

error::Result<std::shared_ptr<AccessLog>> AccessLog::Open(const std::string& destination,
                                                          Options options) {
  if (destination == "stdout") {
    // An empty path marks standard output, which is then neither closed nor reopened.
    return std::shared_ptr<AccessLog>(new AccessLog("", STDOUT_FILENO, options));
  }
  // O_APPEND puts each write at the current end of the file, even when something else has appended
  // to it or truncated it.
  const int fd = ::open(destination.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, kFileMode);
  if (fd < 0) {
    // Saved at once, because building the message could change errno.
    const int reason = errno;
    return error::Fail("open " + destination + ": " + posix::ErrorText(reason));
  }
  return std::shared_ptr<AccessLog>(new AccessLog(destination, fd, options));
}

AccessLog::AccessLog(std::string path, int fd, Options options)
    : path_(std::move(path)), options_(options), fd_(fd) {}

AccessLog::~AccessLog() {
  // Must come before the close: the writer thread and the last WriteOut still use the descriptor.
  Stop();
  if (!path_.empty() && fd_ >= 0) ::close(fd_);
}

// Replaces the rings without a lock, so neither Record nor the writer may be running. Lines still
// in old rings are discarded.
void AccessLog::Prepare(std::size_t producers) {
  rings_.clear();
  for (std::size_t i = 0; i < producers; ++i) {
    rings_.push_back(std::make_unique<Ring>(options_.ringBytes));
  }
}

// Each producer number belongs to one thread at a time, since the line buffer and head are changed
// without a lock. The call does not block on the writer: a line that does not fit is dropped
// whole.
void AccessLog::Record(std::size_t producer, const RequestRecord& record) noexcept {
  if (producer >= rings_.size()) return;
  Ring& ring = *rings_[producer];
  ring.line.clear();
  try {
    AppendAccessLogLine(record, ring.line);
  } catch (...) {
    ring.dropped.fetch_add(1, std::memory_order_relaxed);
    return;
  }
  const std::uint64_t head = ring.head.load(std::memory_order_relaxed);
  // Acquire pairs with the release in WriteOut: space counted as free here has already been copied
  // out by the writer.
  const std::uint64_t used = head - ring.tail.load(std::memory_order_acquire);
  const std::size_t size = ring.line.size();
  if (size > ring.capacity - used) {
    // The producer is the one thread that changes this counter, so a load and a store are enough.
    ring.dropped.store(ring.dropped.load(std::memory_order_relaxed) + 1, std::memory_order_relaxed);
    return;
  }
  const std::size_t at = head % ring.capacity;
  // A line may wrap around the end. With capacity 100, head 290 and size 30, it starts at 90: 10
  // bytes go there and 20 to the start of the ring.
  const std::size_t first = std::min(size, ring.capacity - at);
  std::memcpy(ring.data.get() + at, ring.line.data(), first);
  std::memcpy(ring.data.get(), ring.line.data() + first, size - first);
  // Published after both copies; release makes the bytes visible to a writer that reads the new
  // head.
  ring.head.store(head + size, std::memory_order_release);
}

void AccessLog::Start() {
  // A second call while the writer runs does nothing.
  if (writer_.joinable()) return;
  {
    std::lock_guard lock(mutex_);
    // Cleared so that the log can be started again after a Stop.
    stopping_ = false;
  }
  writer_ = std::thread([this] { Run(); });
}

void AccessLog::Stop() {
  if (writer_.joinable()) {
    {
      std::lock_guard lock(mutex_);
      stopping_ = true;
    }
    wake_.notify_all();
    writer_.join();
  }
  // Takes the lines recorded after the writer's last round. It runs here after the join, so a ring
  // still has a single reader. Without a started writer this is the call that writes the lines.
  WriteOut();
}

bool AccessLog::Drain(std::chrono::steady_clock::time_point) {
  Stop();
  return true;
}

void AccessLog::Reopen() noexcept {
  if (path_.empty()) return;
  // The flag carries the request; the writer does the reopening itself, so the descriptor does not
  // change under a running write.
  reopen_.store(true, std::memory_order_relaxed);
  wake_.notify_all();
}

// Sums over the producers while they may still be counting, so the result is a snapshot.
std::uint64_t AccessLog::Dropped() const noexcept {
  std::uint64_t dropped = 0;
  for (const auto& ring : rings_) dropped += ring->dropped.load(std::memory_order_relaxed);
  return dropped;
}

void AccessLog::Run() {
  std::unique_lock lock(mutex_);
  while (!stopping_) {
    // File work is done without the mutex, so Start, Stop and the wait are not held up by a slow
    // disk.
    lock.unlock();
    if (reopen_.exchange(false, std::memory_order_relaxed)) ReopenNow();
    WriteOut();
    lock.lock();
    // Returns on a notify or after the period; either way the loop tests the stop flag again under
    // the lock.
    wake_.wait_for(lock, options_.period);
  }
}

// Lines of one ring keep their order, but rings are emptied one after another, so the output as a
// whole is not sorted by time.
bool AccessLog::WriteOut() {
  bool wrote = false;
  for (const auto& ringPointer : rings_) {
    Ring& ring = *ringPointer;
    const std::uint64_t tail = ring.tail.load(std::memory_order_relaxed);
    const std::uint64_t head = ring.head.load(std::memory_order_acquire);
    if (head == tail) continue;
    const std::size_t size = head - tail;
    const std::size_t at = tail % ring.capacity;
    const std::size_t first = std::min(size, ring.capacity - at);
    // The same wrap as in Record: tail 290 and head 320 in a ring of 100 give 10 bytes from
    // position 90, then 20 from the start.
    batch_.assign(ring.data.get() + at, first);
    batch_.append(ring.data.get(), size - first);
    // Space is given back before the write, so the producer can go on filling while the disk is
    // slow. That is why the bytes are copied to batch_ first.
    ring.tail.store(head, std::memory_order_release);
    WriteAll(batch_);
    wrote = true;
  }
  return wrote;
}

// Repeats until all bytes are out, as write may take just a part of them.
void AccessLog::WriteAll(std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t n = ::write(fd_, bytes.data(), bytes.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      // A full disk or a closed pipe: the lines are lost, and said once.
      const int reason = errno;
      // Reports the first failure of a series; a later batch written in full resets the flag, so a
      // new series is reported again.
      if (!std::exchange(failed_, true)) {
        logging::Print("access log: write: " + posix::ErrorText(reason));
      }
      return;
    }
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  failed_ = false;
}

void AccessLog::ReopenNow() {
  // Opens by path before closing the old descriptor. After a rotation that renamed the file this
  // creates a new one, and if opening fails the old descriptor stays in use.
  const int fd = ::open(path_.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, kFileMode);
  if (fd < 0) {
    const int reason = errno;
    logging::Print("access log: open " + path_ + ": " + posix::ErrorText(reason) +
                   "; writing on to the file open before");
    return;
  }
  ::close(fd_);
  fd_ = fd;
}

}  // namespace http
