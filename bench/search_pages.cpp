// Search pages in process, made as the server makes them: the query cut as the handler cuts it,
// the first page of results with their snippets from the search service, its view data, and the
// page rendered in the site's layout. The index holds the generated corpus (bench/search_corpus).
//   search_pages measure COUNT [THREADS] [SECONDS] [ARENAS]
//                                         on one thread: time per page and per step, heap
//                                         allocations per page; then pages per second on 1 and
//                                         THREADS threads, malloc held to ARENAS arenas (default
//                                         2, as the server holds it)
//   search_pages dump COUNT FILE          writes pages 1 and 2 of every query of the mix to FILE,
//                                         one after the other, to compare the bytes of two builds
//   search_pages profile COUNT [ROUNDS]   only serves the query mix ROUNDS times (default 1)
//                                         in ServePages, for callgrind --toggle-collect
#include <malloc.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "bench/malloc_count.hpp"
#include "bench/search_corpus.hpp"
#include "internal/search/service.hpp"
#include "internal/server/engine.hpp"
#include "internal/server/site.hpp"
#include "internal/services/env/env.hpp"
#include "internal/services/handler/search.hpp"

namespace {

using Clock = std::chrono::steady_clock;

double Micros(Clock::duration d) { return std::chrono::duration<double, std::micro>(d).count(); }

// The corpus as the database would stream it; changes never come.
class CorpusRepository final : public interfaces::ISearchRepository {
 public:
  CorpusRepository(const bench::Corpus& corpus, std::int64_t count)
      : corpus_(corpus), count_(count) {}

  error::Result<void> StreamActive(
      const context::Context&,
      const std::function<error::Result<void>(models::SearchArticle)>& each) const override {
    for (std::int64_t n = 1; n <= count_; ++n) {
      if (auto taken = each(corpus_.Article(n)); !taken) return taken;
    }
    return {};
  }
  error::Result<std::optional<models::SearchArticle>> GetActiveByID(const context::Context&,
                                                                    std::int64_t) const override {
    return std::optional<models::SearchArticle>();
  }
  error::Result<std::vector<std::int64_t>> GetArticleIDsByTagID(const context::Context&,
                                                                std::int64_t) const override {
    return std::vector<std::int64_t>();
  }

 private:
  const bench::Corpus& corpus_;
  const std::int64_t count_;
};

// The index, the templates and the query mix.
struct Site {
  Site(std::int64_t count)
      : corpus(1),
        repository(std::make_shared<CorpusRepository>(corpus, count)),
        search(repository),
        engine(BLOG_SITE_TEMPLATES, ".html"),
        queries(corpus.Queries(3000)) {
    server::registerTemplateFunctions(
        engine, std::make_shared<env::env>(env::Settings{.staticVersion = "1"}));
    if (auto loaded = engine.Load(); !loaded) {
      std::fprintf(stderr, "templates: %s\n", loaded.error().Message().c_str());
      std::exit(1);
    }
    search.Start();
    while (!search.Ready()) std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }

  bench::Corpus corpus;
  std::shared_ptr<CorpusRepository> repository;
  search::searchService search;
  view::Engine engine;
  std::vector<std::string> queries;
};

// The time of each step of one page.
struct Steps {
  Clock::duration build{}, render{};
};

// Page `page` of `raw` into `out` (cleared first), as the search handler makes it.
void ServePage(const Site& site, std::string_view raw, std::string& out, Steps* steps = nullptr,
               std::size_t page = 1) {
  const auto began = Clock::now();
  const std::string query = handler::SearchQuery(raw);
  auto built = handler::BuildSearchPage(site.search, query, page);
  if (!built) {
    std::fprintf(stderr, "search: %s\n", built.error().Message().c_str());
    std::exit(1);
  }
  const auto builtAt = Clock::now();
  out.clear();
  if (auto rendered = site.engine.Render(out, "search", built->data, site::kLayout); !rendered) {
    std::fprintf(stderr, "render: %s\n", rendered.error().Message().c_str());
    std::exit(1);
  }
  if (steps != nullptr) {
    steps->build = builtAt - began;
    steps->render = Clock::now() - builtAt;
  }
}

// Every query of the mix once; kept out of line so that callgrind can collect it alone.
[[gnu::noinline]] std::size_t ServePages(const Site& site, std::string& out) {
  std::size_t bytes = 0;
  for (const auto& query : site.queries) {
    ServePage(site, query, out);
    bytes += out.size();
  }
  return bytes;
}

struct Percentiles {
  double p50, p99;
};
Percentiles Of(std::vector<double> micros) {
  std::sort(micros.begin(), micros.end());
  auto at = [&](double q) { return micros[static_cast<std::size_t>(q * (micros.size() - 1))]; };
  return {at(0.5), at(0.99)};
}

// Pages per second of `threads` threads serving the mix for `seconds`, each from its own place.
double PagesPerSecond(const Site& site, unsigned threads, double seconds) {
  std::atomic<bool> stop{false};
  std::atomic<std::size_t> pages{0};
  std::vector<std::thread> workers;
  const auto began = Clock::now();
  for (unsigned t = 0; t < threads; ++t) {
    workers.emplace_back([&, t] {
      std::string out;
      std::size_t served = 0;
      for (std::size_t i = t * 97; !stop.load(std::memory_order_relaxed); ++i, ++served)
        ServePage(site, site.queries[i % site.queries.size()], out);
      pages += served;
    });
  }
  std::this_thread::sleep_for(std::chrono::duration<double>(seconds));
  stop = true;
  for (auto& worker : workers) worker.join();
  return static_cast<double>(pages) / std::chrono::duration<double>(Clock::now() - began).count();
}

int Measure(const Site& site, unsigned threads, double seconds) {
  std::string out;
  ServePages(site, out);  // warm: the thread's workspace and buffers grown
  std::vector<double> page, build, render;
  std::size_t bytes = 0;
  const unsigned long long before = blog_malloc_count();
  for (const auto& query : site.queries) {
    Steps steps;
    const auto began = Clock::now();
    ServePage(site, query, out, &steps);
    page.push_back(Micros(Clock::now() - began));
    build.push_back(Micros(steps.build));
    render.push_back(Micros(steps.render));
    bytes += out.size();
  }
  const double allocations =
      static_cast<double>(blog_malloc_count() - before) / static_cast<double>(site.queries.size());
  const auto print = [](const char* what, const std::vector<double>& micros) {
    const auto p = Of(micros);
    std::printf("  %-44s p50 %6.0f us  p99 %6.0f us\n", what, p.p50, p.p99);
  };
  std::printf("  %zu search pages of %.1f KB on average, on one thread:\n", site.queries.size(),
              static_cast<double>(bytes) / static_cast<double>(site.queries.size()) / 1e3);
  print("the whole page:", page);
  print("  the search and its view data:", build);
  print("  the page rendered in its layout:", render);
  std::printf("  heap allocations per page: %.1f\n", allocations);
  const double one = PagesPerSecond(site, 1, seconds);
  const double many = PagesPerSecond(site, threads, seconds);
  std::printf("  pages per second: %.0f on 1 thread, %.0f on %u threads (%.2f x %u)\n", one, many,
              threads, many / one / threads, threads);
  return 0;
}

int Dump(const Site& site, const char* file) {
  std::ofstream dump(file, std::ios::binary);
  std::string out;
  for (const auto& query : site.queries) {
    for (std::size_t page : {1, 2}) {
      ServePage(site, query, out, nullptr, page);
      dump << out;
    }
  }
  return dump ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
  const std::string mode = argc > 1 ? argv[1] : "";
  const std::int64_t count = argc > 2 ? std::atoll(argv[2]) : 0;
  // As the server runs (cmd/app/main.cpp), before any thread starts.
  mallopt(M_ARENA_MAX, mode == "measure" && argc > 5 ? std::atoi(argv[5]) : 2);
  if (count > 0 && mode == "measure") {
    const Site site(count);
    return Measure(site, argc > 3 ? static_cast<unsigned>(std::atoi(argv[3])) : 4,
                   argc > 4 ? std::atof(argv[4]) : 3.0);
  }
  if (count > 0 && mode == "dump" && argc > 3) {
    const Site site(count);
    return Dump(site, argv[3]);
  }
  if (count > 0 && mode == "profile") {
    const Site site(count);
    std::string out;
    for (int round = 0, rounds = argc > 3 ? std::atoi(argv[3]) : 1; round < rounds; ++round)
      ServePages(site, out);
    return 0;
  }
  std::fprintf(stderr,
               "usage: search_pages measure COUNT [THREADS] [SECONDS] | dump COUNT FILE | "
               "profile COUNT [ROUNDS]\n");
  return 2;
}
