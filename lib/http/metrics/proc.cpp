// Tolerant field readers: a text that does not have the expected shape yields nothing.
#include "lib/http/metrics/proc.hpp"

#include <charconv>

namespace http::metrics {
namespace {

// Cuts the first line off `rest` and returns it without its newline. A last line without a newline
// is returned too, and `rest` is then empty, which ends the callers' loops.
std::string_view NextLine(std::string_view& rest) {
  std::size_t end = rest.find('\n');
  std::string_view line = rest.substr(0, end);
  rest = end == std::string_view::npos ? std::string_view{} : rest.substr(end + 1);
  return line;
}

// Returns the next run of characters between blanks or tabs and moves `rest` behind it. An empty
// result means that nothing is left, since a field found has at least one character.
std::string_view NextField(std::string_view& rest) {
  std::size_t begin = rest.find_first_not_of(" \t");
  if (begin == std::string_view::npos) {
    rest = {};
    return {};
  }
  rest.remove_prefix(begin);
  std::size_t end = rest.find_first_of(" \t");
  std::string_view field = rest.substr(0, end);
  rest = end == std::string_view::npos ? std::string_view{} : rest.substr(end);
  return field;
}

std::optional<std::uint64_t> ToUnsigned(std::string_view text, int base = 10) {
  std::uint64_t value = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value, base);
  // The number must fill the whole text: "12kB", "-1" and a value beyond 64 bits all yield
  // nothing.
  if (ec != std::errc{} || end != text.data() + text.size() || text.empty()) return std::nullopt;
  return value;
}

// Unlike ToUnsigned, this accepts characters after the number.
std::optional<double> ToDouble(std::string_view text) {
  double value = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (ec != std::errc{} || text.empty()) return std::nullopt;
  return value;
}

}  // namespace

std::optional<CpuTimes> ParseProcStat(std::string_view text) {
  std::string_view rest = text;
  while (!rest.empty()) {
    std::string_view line = NextLine(rest);
    // The exact match takes the line that sums all processors and passes over "cpu0", "cpu1" and
    // so on.
    if (NextField(line) != "cpu") continue;
    // user nice system idle iowait irq softirq steal [guest guest_nice]
    CpuTimes times;
    // Stops before the guest columns, because the kernel already counts guest time in user and
    // nice.
    for (int i = 0; i < 8; ++i) {
      std::string_view field = NextField(line);
      // A line with fewer columns is summed over those it has.
      if (field.empty()) break;
      auto value = ToUnsigned(field);
      if (!value) return std::nullopt;
      times.total += *value;
      // Columns 3 and 4, idle and iowait, count as not busy: "cpu 10 0 20 60 10 0 0 0" gives total
      // 100 and busy 30.
      if (i != 3 && i != 4) times.busy += *value;
    }
    if (times.total == 0) return std::nullopt;
    return times;
  }
  return std::nullopt;
}

double BusyPercent(const CpuTimes& before, const CpuTimes& after) {
  // Covers two samples within the same tick, which would divide by zero, and counters that went
  // back, where the unsigned difference would wrap.
  if (after.total <= before.total || after.busy < before.busy) return 0;
  const double busy = static_cast<double>(after.busy - before.busy);
  const double total = static_cast<double>(after.total - before.total);
  // From busy 30 of total 100 to busy 55 of total 200 is 25 of 100 ticks, so 25 percent.
  return busy >= total ? 100.0 : 100.0 * busy / total;
}

std::optional<MemoryInfo> ParseMeminfo(std::string_view text) {
  std::optional<std::uint64_t> total, available;
  std::string_view rest = text;
  while (!rest.empty() && !(total && available)) {
    std::string_view line = NextLine(rest);
    std::string_view key = NextField(line);
    // Points at the result this line fills; other lines are skipped without reading their values.
    std::optional<std::uint64_t>* target = key == "MemTotal:"       ? &total
                                           : key == "MemAvailable:" ? &available
                                                                    : nullptr;
    if (target == nullptr) continue;
    // The file's kB are units of 1024 bytes, so 16 becomes 16384.
    auto kib = ToUnsigned(NextField(line));
    if (!kib) return std::nullopt;
    *target = *kib * 1024;
  }
  if (!total || !available) return std::nullopt;
  return MemoryInfo{*total, *available};
}

std::optional<double> ParseLoadAvg(std::string_view text) { return ToDouble(NextField(text)); }

std::optional<double> ParseUptime(std::string_view text) { return ToDouble(NextField(text)); }

std::optional<ProcessTimes> ParseProcessStat(std::string_view text) {
  // The command name in parentheses may hold blanks and ")"; fields start after the last ")".
  std::size_t close = text.rfind(')');
  if (close == std::string_view::npos) return std::nullopt;
  std::string_view rest = text.substr(close + 1);
  // Field 3 (state) is the first after the name; utime is 14, stime 15, starttime 22.
  ProcessTimes times;
  // Fields are known only by position, so those in between are read and dropped; a text that ends
  // before field 22 yields nothing.
  for (int field = 3; field <= 22; ++field) {
    std::string_view value = NextField(rest);
    if (value.empty()) return std::nullopt;
    if (field != 14 && field != 15 && field != 22) continue;
    auto number = ToUnsigned(value);
    if (!number) return std::nullopt;
    (field == 14 ? times.user : field == 15 ? times.system : times.start) = *number;
  }
  return times;
}

std::optional<std::uint64_t> ParseStatmResident(std::string_view text) {
  // The first field is the total program size; the resident pages come second.
  NextField(text);
  return ToUnsigned(NextField(text));
}

std::optional<std::uint64_t> ParseSockstatTcp(std::string_view sockstat,
                                              std::string_view sockstat6) {
  // "TCP: inuse 10 orphan 0 tw 30 alloc 12 mem 3" and "TCP6: inuse 4".
  auto figures = [](std::string_view text, std::string_view label,
                    bool withTimeWait) -> std::optional<std::uint64_t> {
    std::string_view rest = text;
    while (!rest.empty()) {
      std::string_view line = NextLine(rest);
      if (NextField(line) != label) continue;
      std::optional<std::uint64_t> inUse, timeWait;
      // After the label the line is a row of name and value pairs, so their order does not matter
      // and unknown names are passed over.
      for (std::string_view key = NextField(line); !key.empty(); key = NextField(line)) {
        const std::string_view value = NextField(line);
        if (key == "inuse") inUse = ToUnsigned(value);
        if (key == "tw") timeWait = ToUnsigned(value);
      }
      // A malformed value also ends here, since ToUnsigned left the figure empty.
      if (!inUse || (withTimeWait && !timeWait)) return std::nullopt;
      return *inUse + timeWait.value_or(0);
    }
    return std::nullopt;
  };
  // TIME_WAIT sockets of both families are counted once, on the TCP line.
  auto v4 = figures(sockstat, "TCP:", true);
  auto v6 = figures(sockstat6, "TCP6:", false);
  if (!v4 || !v6) return std::nullopt;
  // The sample lines above give 10 + 30 + 4 = 44.
  return *v4 + *v6;
}

// A start at tick 1000 with 100 ticks per second is second 10; at uptime 110 the process is 100
// seconds old, and 2500 ticks of user and system time are 25 seconds, so 25 percent. Threads on
// several processors can push the result above 100.
double AverageCpuPercent(const ProcessTimes& times, double uptime_seconds, long ticks_per_second) {
  if (ticks_per_second <= 0) return 0;
  const double ticks = static_cast<double>(ticks_per_second);
  const double elapsed = uptime_seconds - static_cast<double>(times.start) / ticks;
  // A process started within the clock's resolution may show no age yet; this avoids dividing by
  // zero.
  if (elapsed <= 0) return 0;
  return 100.0 * (static_cast<double>(times.user + times.system) / ticks) / elapsed;
}

}  // namespace http::metrics
