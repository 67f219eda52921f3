// The metrics page: one self-contained document, no outside scripts, fonts or styles.
#include "lib/http/metrics/metrics.hpp"

#include <utility>

namespace http::metrics {
namespace {

// "{{html:name}}" stands for a text in the markup, "{{js:name}}" for the
// inside of a script string, "{{list:byteUnits}}" for the units as script strings.
constexpr std::string_view kPage = R"html(<!DOCTYPE html>
<html lang="{{html:language}}">
<head>
<meta charset="utf-8">
<meta name="viewport" content="width=device-width, initial-scale=1">
<title>{{html:title}}</title>
<style>
  :root { --bg: #f4f6f9; --card: #fff; --text: #1f2933; --muted: #6b7785; --grid: #e4e8ee; }
  * { box-sizing: border-box; }
  body { margin: 0; background: var(--bg); color: var(--text);
         font: 15px/1.45 system-ui, -apple-system, "Segoe UI", Roboto, sans-serif; }
  header { padding: 20px 28px 8px; }
  h1 { margin: 0; font-size: 22px; font-weight: 600; }
  #status { margin-top: 4px; color: var(--muted); font-size: 13px; }
  #status.error { color: #c0392b; }
  main { display: grid; grid-template-columns: repeat(auto-fit, minmax(420px, 1fr)); gap: 18px; padding: 16px 28px 28px; }
  section { background: var(--card); border-radius: 10px; padding: 14px 16px 10px;
            box-shadow: 0 1px 3px rgba(15, 23, 42, .08), 0 1px 2px rgba(15, 23, 42, .04); }
  h2 { margin: 0 0 6px; font-size: 15px; font-weight: 600; }
  .legend { display: flex; flex-wrap: wrap; gap: 14px; margin-bottom: 6px; font-size: 13px; color: var(--muted); }
  .legend span::before { content: ""; display: inline-block; width: 10px; height: 10px; border-radius: 2px;
                         margin-right: 6px; vertical-align: -1px; background: var(--c); }
  .legend b { color: var(--text); font-weight: 600; margin-left: 4px; }
  canvas { display: block; width: 100%; height: 200px; }
</style>
</head>
<body>
<header>
  <h1>{{html:title}}</h1>
  <div id="status">{{html:loading}}</div>
</header>
<main>
  <section><h2>{{html:cpu}}</h2><div class="legend" id="cpu-legend"></div><canvas id="cpu"></canvas></section>
  <section><h2>{{html:memory}}</h2><div class="legend" id="ram-legend"></div><canvas id="ram"></canvas></section>
  <section><h2>{{html:responseTime}}</h2><div class="legend" id="rtt-legend"></div><canvas id="rtt"></canvas></section>
  <section><h2>{{html:connections}}</h2><div class="legend" id="conns-legend"></div><canvas id="conns"></canvas></section>
</main>
<script>
"use strict";
(function () {
  var MAX_POINTS = 50;
  var REFRESH_MS = 2800;

  function bytes(v) {
    var units = [{{list:byteUnits}}], i = 0;
    while (Math.abs(v) >= 1024 && i < units.length - 1) { v /= 1024; i++; }
    return (i === 0 ? v.toFixed(0) : v.toFixed(1)) + " " + units[i];
  }
  function percent(v) { return v.toFixed(1) + " %"; }
  function millis(v) { return v.toFixed(1) + " {{js:milliseconds}}"; }
  function count(v) { return Math.round(v).toString(); }

  function Chart(id, format, lines) {
    this.canvas = document.getElementById(id);
    this.legend = document.getElementById(id + "-legend");
    this.format = format;
    this.lines = lines.map(function (l) { return { name: l.name, color: l.color, points: [] }; });
    this.values = [];
    var legend = this.legend;
    this.lines.forEach(function (line) {
      var item = document.createElement("span");
      item.style.setProperty("--c", line.color);
      item.appendChild(document.createTextNode(line.name));
      var value = document.createElement("b");
      value.textContent = "—";
      item.appendChild(value);
      legend.appendChild(item);
      line.label = value;
    });
  }

  Chart.prototype.push = function (values) {
    var format = this.format;
    this.lines.forEach(function (line, i) {
      line.points.push(values[i]);
      if (line.points.length > MAX_POINTS) line.points.shift();
      line.label.textContent = format(values[i]);
    });
    this.draw();
  };

  Chart.prototype.draw = function () {
    var canvas = this.canvas, ratio = window.devicePixelRatio || 1;
    var width = canvas.clientWidth, height = canvas.clientHeight;
    if (canvas.width !== Math.round(width * ratio) || canvas.height !== Math.round(height * ratio)) {
      canvas.width = Math.round(width * ratio);
      canvas.height = Math.round(height * ratio);
    }
    var g = canvas.getContext("2d");
    g.setTransform(ratio, 0, 0, ratio, 0, 0);
    g.clearRect(0, 0, width, height);

    var max = 0;
    this.lines.forEach(function (line) { line.points.forEach(function (p) { if (p > max) max = p; }); });
    max = max > 0 ? max * 1.15 : 1;

    var left = 74, right = 8, top = 8, bottom = 18;
    var plotW = width - left - right, plotH = height - top - bottom;
    g.font = "11px system-ui, sans-serif";
    g.textAlign = "right";
    g.textBaseline = "middle";
    for (var i = 0; i <= 4; i++) {
      var y = top + plotH - plotH * i / 4;
      g.strokeStyle = "#e4e8ee";
      g.lineWidth = 1;
      g.beginPath();
      g.moveTo(left, Math.round(y) + 0.5);
      g.lineTo(left + plotW, Math.round(y) + 0.5);
      g.stroke();
      g.fillStyle = "#6b7785";
      g.fillText(this.format(max * i / 4), left - 8, y);
    }
    g.textAlign = "left";
    g.textBaseline = "alphabetic";
    g.fillText("{{js:pointsBefore}}" + MAX_POINTS + "{{js:pointsAfter}}", left, height - 3);

    var step = plotW / (MAX_POINTS - 1);
    this.lines.forEach(function (line) {
      var n = line.points.length;
      if (n === 0) return;
      g.strokeStyle = line.color;
      g.lineWidth = 2;
      g.lineJoin = "round";
      g.beginPath();
      line.points.forEach(function (p, k) {
        var x = left + plotW - (n - 1 - k) * step;
        var y = top + plotH - plotH * p / max;
        if (k === 0) g.moveTo(x, y); else g.lineTo(x, y);
      });
      g.stroke();
    });
  };

  var charts = {
    cpu: new Chart("cpu", percent, [
      { name: "{{js:process}}", color: "#2563eb" }, { name: "{{js:host}}", color: "#f59e0b" }]),
    ram: new Chart("ram", bytes, [
      { name: "{{js:process}}", color: "#2563eb" }, { name: "{{js:hostUsed}}", color: "#f59e0b" },
      { name: "{{js:hostTotal}}", color: "#94a3b8" }]),
    rtt: new Chart("rtt", millis, [{ name: "{{js:metricsRequest}}", color: "#10b981" }]),
    conns: new Chart("conns", count, [
      { name: "{{js:process}}", color: "#2563eb" }, { name: "{{js:host}}", color: "#f59e0b" }])
  };

  var status = document.getElementById("status");

  function tick() {
    var started = performance.now();
    fetch(window.location.pathname, { headers: { "Accept": "application/json" }, cache: "no-store",
                                      credentials: "same-origin" })
      .then(function (response) {
        if (!response.ok) throw new Error("HTTP " + response.status);
        return response.json();
      })
      .then(function (m) {
        var elapsed = performance.now() - started;
        charts.cpu.push([m.pid.cpu, m.os.cpu]);
        charts.ram.push([m.pid.ram, m.os.ram, m.os.total_ram]);
        charts.rtt.push([elapsed]);
        charts.conns.push([m.pid.conns, m.os.conns]);
        status.className = "";
        status.textContent = "{{js:updatedAt}}" + new Date().toLocaleTimeString("{{js:locale}}") +
                             "{{js:loadAverage}}" + m.os.load_avg.toFixed(2);
      })
      .catch(function (e) {
        status.className = "error";
        status.textContent = "{{js:failed}}" + e.message;
      })
      .then(function () { setTimeout(tick, REFRESH_MS); });
  }

  window.addEventListener("resize", function () {
    Object.keys(charts).forEach(function (k) { charts[k].draw(); });
  });
  tick();
})();
</script>
</body>
</html>
)html";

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

// Inside a double-quoted script string; "<" is escaped so that no text can
// end the script element.
void AppendScriptString(std::string& out, std::string_view text) {
  constexpr char kHex[] = "0123456789abcdef";
  for (char c : text) {
    const auto byte = static_cast<unsigned char>(c);
    if (c == '"' || c == '\\') {
      out += '\\';
      out += c;
    } else if (byte < 0x20 || c == '<' || c == '>' || c == '&') {
      out += "\\u00";
      out += kHex[byte >> 4];
      out += kHex[byte & 0xf];
    } else {
      out += c;
    }
  }
}

const std::string* Field(const PageTexts& texts, std::string_view name) {
  const std::pair<std::string_view, const std::string*> fields[] = {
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
    if (key == name) return value;
  }
  return nullptr;
}

}  // namespace

std::string PageHtml(const PageTexts& texts) {
  std::string out;
  out.reserve(kPage.size() + 1024);
  std::string_view rest = kPage;
  for (std::size_t open = rest.find("{{"); open != std::string_view::npos; open = rest.find("{{")) {
    out.append(rest.substr(0, open));
    rest.remove_prefix(open + 2);
    const std::size_t close = rest.find("}}");
    const std::string_view marker = rest.substr(0, close);
    rest.remove_prefix(close + 2);
    const std::size_t colon = marker.find(':');
    const std::string_view kind = marker.substr(0, colon);
    const std::string_view name = marker.substr(colon + 1);
    if (kind == "list") {
      for (std::size_t i = 0; i < texts.byteUnits.size(); ++i) {
        if (i > 0) out += ", ";
        out += '"';
        AppendScriptString(out, texts.byteUnits[i]);
        out += '"';
      }
      continue;
    }
    const std::string* value = Field(texts, name);
    if (value == nullptr) continue;
    if (kind == "html") {
      AppendHtml(out, *value);
    } else {
      AppendScriptString(out, *value);
    }
  }
  out.append(rest);
  return out;
}

}  // namespace http::metrics
