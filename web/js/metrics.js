"use strict";
// The admin area's metrics page (lib/http/metrics): four live line charts fed by
// the page's own JSON answers. Its texts come in data attributes of <body>.
(function () {
  var MAX_POINTS = 50;
  var REFRESH_MS = 2800;
  var texts = document.body.dataset;

  function bytes(v) {
    var units = texts.byteUnits.split(" "), i = 0;
    while (Math.abs(v) >= 1024 && i < units.length - 1) { v /= 1024; i++; }
    return (i === 0 ? v.toFixed(0) : v.toFixed(1)) + " " + units[i];
  }
  function percent(v) { return v.toFixed(1) + " %"; }
  function millis(v) { return v.toFixed(1) + " " + texts.milliseconds; }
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
    g.fillText(texts.pointsBefore + MAX_POINTS + texts.pointsAfter, left, height - 3);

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
      { name: texts.process, color: "#2563eb" }, { name: texts.host, color: "#f59e0b" }]),
    ram: new Chart("ram", bytes, [
      { name: texts.process, color: "#2563eb" }, { name: texts.hostUsed, color: "#f59e0b" },
      { name: texts.hostTotal, color: "#94a3b8" }]),
    rtt: new Chart("rtt", millis, [{ name: texts.metricsRequest, color: "#10b981" }]),
    conns: new Chart("conns", count, [
      { name: texts.process, color: "#2563eb" }, { name: texts.host, color: "#f59e0b" }])
  };

  var status = document.getElementById("status");

  function tick() {
    var started = performance.now();
    // Its own address without the user name and password a login in the
    // address bar leaves there, which fetch refuses to take.
    fetch(window.location.origin + window.location.pathname,
          { headers: { "Accept": "application/json" }, cache: "no-store", credentials: "same-origin" })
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
        status.textContent = texts.updatedAt + new Date().toLocaleTimeString(texts.locale) +
                             texts.loadAverage + m.os.load_avg.toFixed(2);
      })
      .catch(function (e) {
        status.className = "error";
        status.textContent = texts.failed + e.message;
      })
      .then(function () { setTimeout(tick, REFRESH_MS); });
  }

  window.addEventListener("resize", function () {
    Object.keys(charts).forEach(function (k) { charts[k].draw(); });
  });
  tick();
})();
