// The metrics page: its markup and texts; its script and style sheet are files of their own.
#include "lib/http/metrics/metrics.hpp"

#include <utility>

namespace http::metrics {
namespace {

// "{{name}}" stands for a text, escaped for the markup (attribute values
// included); the byte units are joined by blanks.
constexpr std::string_view kPage = R"html(<!DOCTYPE html>
<html lang="{{language}}">
<head>
<meta charset="utf-8">
<meta name="viewport" content="width=device-width, initial-scale=1">
<title>{{title}}</title>
<link rel="stylesheet" href="{{style}}">
<script src="{{script}}" defer></script>
</head>
<body data-locale="{{locale}}" data-byte-units="{{byteUnits}}"
      data-milliseconds="{{milliseconds}}" data-points-before="{{pointsBefore}}"
      data-points-after="{{pointsAfter}}" data-process="{{process}}"
      data-host="{{host}}" data-host-used="{{hostUsed}}"
      data-host-total="{{hostTotal}}" data-metrics-request="{{metricsRequest}}"
      data-updated-at="{{updatedAt}}" data-load-average="{{loadAverage}}"
      data-failed="{{failed}}">
<header>
  <h1>{{title}}</h1>
  <div id="status">{{loading}}</div>
</header>
<main>
  <section><h2>{{cpu}}</h2><div class="legend" id="cpu-legend"></div><canvas id="cpu"></canvas></section>
  <section><h2>{{memory}}</h2><div class="legend" id="ram-legend"></div><canvas id="ram"></canvas></section>
  <section><h2>{{responseTime}}</h2><div class="legend" id="rtt-legend"></div><canvas id="rtt"></canvas></section>
  <section><h2>{{connections}}</h2><div class="legend" id="conns-legend"></div><canvas id="conns"></canvas></section>
</main>
</body>
</html>
)html";

// Each input character is looked at once, so the "&" of an entity just written is not escaped
// again: "<&" becomes "&lt;&amp;". Both kinds of quotes are replaced because many texts land
// inside attribute values.
void AppendHtml(std::string& out, std::string_view text) {
  for (char c : text) {
    switch (c) {
      case '&': out += "&amp;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      case '"': out += "&#34;"; break;
      case '\'': out += "&#39;"; break;
      default: out += c;
    }
  }
}

// Returns the raw text for a marker name; PageHtml does the escaping. A new marker in kPage needs
// an entry here with exactly the same spelling.
std::string Field(const PageTexts& texts, const PageAssets& assets, std::string_view name) {
  if (name == "byteUnits") {
    std::string units;
    // The defaults give "B KB MB GB TB". A unit with a blank inside could not be told apart from
    // two units.
    for (const std::string& unit : texts.byteUnits)
      units.append(units.empty() ? "" : " ").append(unit);
    return units;
  }
  // Pointers, so a lookup copies only the string it returns.
  const std::pair<std::string_view, const std::string*> fields[] = {
      {"script", &assets.script},
      {"style", &assets.style},
      {"language", &texts.language},
      {"locale", &texts.locale},
      {"title", &texts.title},
      {"loading", &texts.loading},
      {"cpu", &texts.cpu},
      {"memory", &texts.memory},
      {"responseTime", &texts.responseTime},
      {"connections", &texts.connections},
      {"milliseconds", &texts.milliseconds},
      {"pointsBefore", &texts.pointsBefore},
      {"pointsAfter", &texts.pointsAfter},
      {"process", &texts.process},
      {"host", &texts.host},
      {"hostUsed", &texts.hostUsed},
      {"hostTotal", &texts.hostTotal},
      {"metricsRequest", &texts.metricsRequest},
      {"updatedAt", &texts.updatedAt},
      {"loadAverage", &texts.loadAverage},
      {"failed", &texts.failed},
  };
  for (const auto& [key, value] : fields) {
    if (key == name) return *value;
  }
  // An unknown name gives an empty text, so a misspelt marker vanishes from the page without an
  // error.
  return {};
}

}  // namespace

// Copies the template piece by piece: for "<h1>{{title}}</h1>" it appends "<h1>", then the escaped
// title, and goes on with "</h1>".
std::string PageHtml(const PageTexts& texts, const PageAssets& assets) {
  std::string out;
  // Room for the template and about a kilobyte of texts; longer texts just make the string grow.
  out.reserve(kPage.size() + 1024);
  std::string_view rest = kPage;
  // Only the template is searched, never the output, so a text that itself contains "{{" is shown
  // as it is and not expanded.
  for (std::size_t open = rest.find("{{"); open != std::string_view::npos; open = rest.find("{{")) {
    out.append(rest.substr(0, open));
    rest.remove_prefix(open + 2);
    // Relies on kPage closing every marker it opens; the result is used unchecked.
    const std::size_t close = rest.find("}}");
    const std::string_view marker = rest.substr(0, close);
    rest.remove_prefix(close + 2);
    AppendHtml(out, Field(texts, assets, marker));
  }
  // What follows the last marker, down to the end of the template.
  out.append(rest);
  return out;
}

}  // namespace http::metrics
