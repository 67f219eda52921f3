// Prometheus's text exposition format 0.0.4: families of counters, gauges and histograms.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <span>
#include <string>
#include <string_view>
#include <utility>

namespace http::metrics {

// The Content-Type of the text this writes.
inline constexpr std::string_view kExpositionType = "text/plain; version=0.0.4; charset=utf-8";

using Labels = std::initializer_list<std::pair<std::string_view, std::string_view>>;

// Builds the text family by family: Family writes the HELP and TYPE lines,
// the samples of that family follow. Names must be valid metric and label
// names (the caller's constants); label values are escaped here.
class Exposition {
 public:
  // `type`: "counter", "gauge" or "histogram".
  void Family(std::string_view name, std::string_view type, std::string_view help);
  void Sample(std::string_view name, double value, Labels labels = {});
  void Sample(std::string_view name, std::uint64_t value, Labels labels = {});
  // A whole histogram family: `counts` per bucket, not cumulative, one more
  // than `bounds` (the last takes what is above every bound); `sum` of the
  // observed values.
  void Histogram(std::string_view name, std::string_view help, std::span<const double> bounds,
                 std::span<const std::uint64_t> counts, double sum);

  const std::string& Text() const noexcept { return text_; }

 private:
  void Name(std::string_view name, Labels labels);
  std::string text_;
};

}  // namespace http::metrics
