// The search index on the generated corpus (bench/search_corpus.hpp), in process:
//   search_bench measure COUNT [SEED]   builds the index of COUNT articles on this thread and
//                                       prints the build time, the index's memory against the
//                                       text it holds, and query latencies
//   search_bench corpus DIR COUNT [SEED] writes the articles, tags and links as tab-separated
//                                       files for LOAD DATA (bench/run seeds MariaDB with them)
//   search_bench queries FILE COUNT [SEED] writes COUNT query paths ("/search?q=...") of the
//                                       same mix, one a line, for the wrk runs
#include <malloc.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "bench/search_corpus.hpp"
#include "internal/search/index.hpp"

namespace {

using Clock = std::chrono::steady_clock;

double Seconds(Clock::duration d) { return std::chrono::duration<double>(d).count(); }

double ThreadCpuSeconds() {
  timespec t{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
  return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) * 1e-9;
}

long RssKiB() {
  std::ifstream status("/proc/self/status");
  for (std::string line; std::getline(status, line);) {
    if (line.rfind("VmRSS:", 0) == 0) return std::atol(line.c_str() + 6);
  }
  return 0;
}

// Tabs, line ends and backslashes escaped as LOAD DATA reads them; NULL as \N.
std::string Field(const std::string& text) {
  std::string out;
  out.reserve(text.size());
  for (char c : text) {
    if (c == '\t') {
      out += "\\t";
    } else if (c == '\n') {
      out += "\\n";
    } else if (c == '\\') {
      out += "\\\\";
    } else {
      out += c;
    }
  }
  return out;
}

std::string QueryPath(const std::string& query) {
  static const char* hex = "0123456789ABCDEF";
  std::string path = "/search?q=";
  for (unsigned char c : query) {
    if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')) {
      path += static_cast<char>(c);
    } else {
      path += '%';
      path += hex[c >> 4];
      path += hex[c & 15];
    }
  }
  return path;
}

int WriteQueries(const std::string& file, std::size_t count, std::uint64_t seed) {
  std::ofstream out(file);
  for (const auto& query : bench::Corpus(seed).Queries(count)) out << QueryPath(query) << '\n';
  return out ? 0 : 1;
}

int WriteCorpus(const std::string& dir, std::int64_t count, std::uint64_t seed) {
  const bench::Corpus corpus(seed);
  std::ofstream articles(dir + "/articles.tsv"), tags(dir + "/tags.tsv"), links(dir + "/links.tsv");
  for (const auto& tag : corpus.Tags())
    tags << tag.id << '\t' << tag.name << '\t' << tag.url << '\n';
  for (std::int64_t n = 1; n <= count; ++n) {
    const auto a = corpus.Article(n);
    articles << a.ID << '\t' << a.URL << '\t' << a.PublishTime << '\t' << Field(a.Title) << '\t'
             << Field(a.Text) << '\t' << Field(a.PreviewText.String) << "\t1\n";
    for (std::int64_t tag : corpus.TagsOf(n)) links << n << '\t' << tag << '\n';
  }
  return articles && tags && links ? 0 : 1;
}

struct Percentiles {
  double p50, p99, max;
};
Percentiles Of(std::vector<double> micros) {
  std::sort(micros.begin(), micros.end());
  auto at = [&](double q) { return micros[static_cast<std::size_t>(q * (micros.size() - 1))]; };
  return {at(0.5), at(0.99), micros.back()};
}

int Measure(std::int64_t count, std::uint64_t seed) {
  const bench::Corpus corpus(seed);
  std::vector<models::SearchArticle> articles;
  articles.reserve(static_cast<std::size_t>(count));
  std::size_t htmlBytes = 0;
  for (std::int64_t n = 1; n <= count; ++n) {
    articles.push_back(corpus.Article(n));
    htmlBytes += articles.back().Text.size();
  }
  auto workspace = search::Workspace::Make();
  if (!workspace) {
    std::fprintf(stderr, "%s\n", workspace.error().Message().c_str());
    return 1;
  }
  malloc_trim(0);
  const long rssBefore = RssKiB();
  const double cpuStart = ThreadCpuSeconds();
  const auto start = Clock::now();
  auto index = std::make_unique<search::Index>();
  for (const auto& article : articles) index->Put(article, **workspace);
  index->Settle();
  const double wall = Seconds(Clock::now() - start);
  const double cpu = ThreadCpuSeconds() - cpuStart;
  malloc_trim(0);
  const long rssAfter = RssKiB();
  const double memory = static_cast<double>(index->MemoryBytes());
  const double text = static_cast<double>(index->TextBytes());
  std::printf("  articles %lld, HTML %.1f MB, plain text %.1f MB\n", static_cast<long long>(count),
              htmlBytes / 1e6, text / 1e6);
  std::printf("  build on one thread: %.2f s wall, %.2f s CPU (goal <= 10 s)\n", wall, cpu);
  std::printf(
      "  index memory: %.1f MB counted, %.1f MB resident growth; %.2f and %.2f x the text "
      "(goal <= 1)\n",
      memory / 1e6, (rssAfter - rssBefore) * 1024 / 1e6, memory / text,
      (rssAfter - rssBefore) * 1024.0 / text);

  // Each query twice, the second round counted: what a reader waits for is
  // the match and ranking of the first page, and with it its 20 snippets.
  const auto queries = corpus.Queries(3000);
  for (const bool snippets : {false, true}) {
    std::vector<double> micros;
    std::size_t found = 0;
    for (int round = 0; round < 2; ++round) {
      micros.clear();
      found = 0;
      for (const auto& query : queries) {
        const auto began = Clock::now();
        const auto results = index->Find(query, 0, 20, **workspace, snippets);
        micros.push_back(Seconds(Clock::now() - began) * 1e6);
        found += results.total > 0;
      }
    }
    const auto p = Of(micros);
    std::printf("  %-36s p50 %6.0f us  p99 %6.0f us  max %6.0f us%s\n",
                snippets ? "first page with its 20 snippets:" : "match and rank the first page:",
                p.p50, p.p99, p.max, snippets ? "  (goal p99 <= 1000 us)" : "");
    if (!snippets)
      std::printf("  %zu queries of 1 to 3 words with a prefix, %.0f %% find something\n",
                  queries.size(), 100.0 * static_cast<double>(found) / queries.size());
  }
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  const std::string mode = argc > 1 ? argv[1] : "";
  if (mode == "measure" && argc >= 3)
    return Measure(std::atoll(argv[2]), argc > 3 ? std::strtoull(argv[3], nullptr, 10) : 1);
  if (mode == "corpus" && argc >= 4)
    return WriteCorpus(argv[2], std::atoll(argv[3]),
                       argc > 4 ? std::strtoull(argv[4], nullptr, 10) : 1);
  if (mode == "queries" && argc >= 4)
    return WriteQueries(argv[2], std::strtoull(argv[3], nullptr, 10),
                        argc > 4 ? std::strtoull(argv[4], nullptr, 10) : 1);
  std::fprintf(stderr,
               "usage: search_bench measure COUNT [SEED] | corpus DIR COUNT [SEED] | queries FILE "
               "COUNT [SEED]\n");
  return 2;
}
