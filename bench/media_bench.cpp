// One uploaded 12-megapixel JPEG turned into its stored files, as the upload's worker does
// it: time per picture on one core and the memory a picture takes at its peak.
//
//   media_bench [RUNS]   (default 5; run it under `taskset -c N` for one core)
#include <sys/resource.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include <vips/vips.h>

#include "bench/cpu_seconds.hpp"
#include "internal/media/media.hpp"
#include "internal/media/picture.hpp"
#include "internal/media/vips.hpp"

namespace {

// A photograph's worth of work: a colour gradient under sensor-like noise, encoded as a
// JPEG at quality 92 (what a phone writes) or as a PNG.
std::string Photo(int width, int height, media::Format format) {
  VipsImage* xyz = nullptr;
  VipsImage* noise = nullptr;
  VipsImage* sum = nullptr;
  VipsImage* pixels = nullptr;
  if (vips_xyz(&xyz, width, height, nullptr) != 0 ||
      vips_gaussnoise(&noise, width, height, "sigma", 12.0, "mean", 0.0, nullptr) != 0) {
    std::fprintf(stderr, "media_bench: %s\n", vips_error_buffer());
    std::exit(1);
  }
  VipsImage* bands[3] = {};
  for (int i = 0; i < 3; ++i) {
    VipsImage* band = nullptr;
    vips_extract_band(xyz, &band, i % 2, nullptr);
    VipsImage* scaled = nullptr;
    vips_linear1(band, &scaled, 255.0 / (i % 2 == 0 ? width : height), 40.0 * i, nullptr);
    vips_add(scaled, noise, &bands[i], nullptr);
    g_object_unref(band);
    g_object_unref(scaled);
  }
  vips_bandjoin(bands, &sum, 3, nullptr);
  vips_cast_uchar(sum, &pixels, nullptr);
  void* data = nullptr;
  std::size_t size = 0;
  const int failed = format == media::Format::Jpeg
                         ? vips_jpegsave_buffer(pixels, &data, &size, "Q", 92, nullptr)
                         : vips_pngsave_buffer(pixels, &data, &size, "compression", 1, nullptr);
  if (failed != 0) std::exit(1);
  std::string bytes(static_cast<const char*>(data), size);
  g_free(data);
  for (VipsImage* image : {xyz, noise, sum, pixels, bands[0], bands[1], bands[2]}) {
    g_object_unref(image);
  }
  return bytes;
}

// The resident set now, and the highest it has been since the last ResetPeak, in KiB.
long StatusKiB(const char* field) {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.rfind(field, 0) == 0) return std::atol(line.c_str() + std::string(field).size());
  }
  return -1;
}

void ResetPeak() { std::ofstream("/proc/self/clear_refs") << "5"; }

}  // namespace

// Processes `bytes` `runs` times and prints the figures.
int Measure(const char* what, const std::string& bytes, media::Format format, int runs) {
  const std::string hash = media::ContentHash(bytes);
  std::printf("%s, %.1f MB, %d runs:\n", what, bytes.size() / 1e6, runs);
  std::vector<double> wall;
  std::vector<double> cpu;
  long growth = 0;
  std::size_t stored = 0;
  std::size_t files = 0;
  for (int i = 0; i < runs; ++i) {
    ResetPeak();
    const long before = StatusKiB("VmRSS:");
    const double cpuBefore = bench::CpuSeconds();
    const auto start = std::chrono::steady_clock::now();
    auto picture = media::Process(bytes, format, hash);
    const auto end = std::chrono::steady_clock::now();
    cpu.push_back(bench::CpuSeconds() - cpuBefore);
    if (!picture) {
      std::fprintf(stderr, "media_bench: %s\n", picture.error().Message().c_str());
      return 1;
    }
    growth = std::max(growth, StatusKiB("VmHWM:") - before);
    wall.push_back(std::chrono::duration<double>(end - start).count());
    stored = 0;
    files = picture->files.size();
    for (const auto& file : picture->files) stored += file.bytes.size();
  }
  std::sort(wall.begin(), wall.end());
  std::sort(cpu.begin(), cpu.end());
  std::printf("  stored files: %zu, %.0f KB together\n", files, stored / 1e3);
  std::printf(
      "  time per picture: median %.3f s, best %.3f s, worst %.3f s; processor time median %.3f "
      "s\n",
      wall[wall.size() / 2], wall.front(), wall.back(), cpu[cpu.size() / 2]);
  std::printf("  peak memory growth per picture: %.1f MiB\n", growth / 1024.0);
  return 0;
}

int main(int argc, char** argv) {
  const int runs = argc > 1 ? std::max(1, std::atoi(argv[1])) : 5;
  if (auto started = media::vips::Start(); !started) {
    std::fprintf(stderr, "media_bench: %s\n", started.error().Message().c_str());
    return 1;
  }
  std::printf(
      "libvips %s, one thread per picture (goals: a 12-megapixel JPEG in <= 2 s on one core, "
      "<= 256 MiB more memory per picture)\n",
      vips_version_string());
  if (Measure("a 4000 x 3000 JPEG (12 megapixels)", Photo(4000, 3000, media::Format::Jpeg),
              media::Format::Jpeg, runs) != 0) {
    return 1;
  }
  // The largest picture accepted, in the format that cannot be decoded at a fraction.
  if (Measure("a 7000 x 7000 PNG (49 megapixels, the largest accepted)",
              Photo(7000, 7000, media::Format::Png), media::Format::Png, std::min(runs, 2)) != 0) {
    return 1;
  }
  std::printf("libvips' own pixel buffers at most %.1f MiB\n",
              vips_tracked_get_mem_highwater() / (1024.0 * 1024.0));
  return 0;
}
