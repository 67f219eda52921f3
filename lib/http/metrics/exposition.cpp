/*
 * Builds metrics text in one growing string, which Text() exposes. A caller opens a family with
 * its HELP and TYPE lines and then adds that family's samples; nothing checks this order.
 * Histogram does both steps itself, through the same Family and Sample calls.
 */
#include "lib/http/metrics/exposition.hpp"

#include <fmt/format.h>

#include <cmath>

namespace http::metrics {
namespace {

void AppendValue(double value, std::string& out) {
  // fmt would write nan and inf, while the format spells them NaN, +Inf and -Inf.
  if (std::isnan(value)) {
    out += "NaN";
  } else if (std::isinf(value)) {
    out += value > 0 ? "+Inf" : "-Inf";
  } else {
    fmt::format_to(std::back_inserter(out), "{}", value);
  }
}

// `quotes` is set for label values, which stand between double quotes; help text runs to the end
// of its line and keeps its quotes.
void AppendEscaped(std::string_view text, bool quotes, std::string& out) {
  for (char c : text) {
    if (c == '\\') {
      out += "\\\\";
    } else if (c == '\n') {
      out += "\\n";
    } else if (c == '"' && quotes) {
      out += "\\\"";
    } else {
      out += c;
    }
  }
}

}  // namespace

void Exposition::Family(std::string_view name, std::string_view type, std::string_view help) {
  text_.append("# HELP ").append(name).append(" ");
  AppendEscaped(help, false, text_);
  text_.append("\n# TYPE ").append(name).append(" ").append(type).append("\n");
}

void Exposition::Name(std::string_view name, Labels labels) {
  text_.append(name);
  if (labels.size() == 0) return;
  text_ += '{';
  bool first = true;
  for (const auto& [label, value] : labels) {
    if (!first) text_ += ',';
    first = false;
    text_.append(label).append("=\"");
    AppendEscaped(value, true, text_);
    text_ += '"';
  }
  text_ += '}';
}

void Exposition::Sample(std::string_view name, double value, Labels labels) {
  Name(name, labels);
  text_ += ' ';
  AppendValue(value, text_);
  text_ += '\n';
}

void Exposition::Sample(std::string_view name, std::uint64_t value, Labels labels) {
  Name(name, labels);
  fmt::format_to(std::back_inserter(text_), " {}\n", value);
}

void Exposition::Histogram(std::string_view name, std::string_view help,
                           std::span<const double> bounds, std::span<const std::uint64_t> counts,
                           double sum) {
  Family(name, "histogram", help);
  const std::string bucket = std::string(name) + "_bucket";
  std::uint64_t cumulative = 0;
  for (std::size_t i = 0; i < counts.size(); ++i) {
    // Buckets are cumulative in the output: counts 2, 3, 1 with bounds 0.1 and 1 give le="0.1" 2,
    // le="1" 5 and le="+Inf" 6.
    cumulative += counts[i];
    std::string le;
    if (i < bounds.size()) {
      AppendValue(bounds[i], le);
    } else {
      le = "+Inf";
    }
    Sample(bucket, cumulative, {{"le", le}});
  }
  Sample(std::string(name) + "_sum", sum);
  // After the loop this is the sum of all counts, so it equals the +Inf bucket.
  Sample(std::string(name) + "_count", cumulative);
}

}  // namespace http::metrics
