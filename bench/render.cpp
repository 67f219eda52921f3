// Renders article pages inside their layout, the work of every page request:
// a 20 KB synthetic page and the demo article through the site's own templates;
// reports renders per second and heap allocations per render. Also what a
// cold page adds to its render: the compressed forms made once per build.
#include <benchmark/benchmark.h>

#include <atomic>
#include <cstdlib>
#include <new>
#include <string>

#include "internal/helpers/links.hpp"
#include "internal/server/engine.hpp"
#include "internal/services/env/env.hpp"
#include "lib/http/representation/variants.hpp"

namespace {

// Builds two fixed article pages as view data, pairs each with a template engine of its own, and
// times rendering them inside the "_layout" template, alone or followed by the step that makes the
// cacheable variants. Both pairs are function-local statics, made on first use and then shared by
// the benchmarks and their threads, while each loop renders into a string of its own. The replaced
// operator new raises this counter, and RenderLoop subtracts two readings of it to get allocations
// per render. The main function either renders in a bare loop, when the environment asks for it,
// or hands over to Google Benchmark.
std::atomic<std::size_t> allocations{0};

}  // namespace

// Every heap allocation of the process is counted.
void* operator new(std::size_t size) {
  // Counts calls, not bytes, and sees only memory requested through operator new, not direct
  // malloc calls. Relaxed order is enough because no other data is published through the counter.
  allocations.fetch_add(1, std::memory_order_relaxed);
  // malloc(0) may return null, which would look like exhausted memory here, so an empty request
  // asks for one byte.
  if (void* p = std::malloc(size == 0 ? 1 : size)) return p;
  throw std::bad_alloc();
}
// Forwards to the single-object form, so an array is counted once, there.
void* operator new[](std::size_t size) { return operator new(size); }
// The memory comes from malloc, so all four delete forms must be replaced along with new and end
// in free; the sized ones have no use for the size.
void operator delete(void* p) noexcept { std::free(p); }
void operator delete[](void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }
void operator delete[](void* p, std::size_t) noexcept { std::free(p); }

namespace {

std::string ArticleText() {
  const std::string paragraph =
      "<p>Пул соединений держит открытыми несколько соединений с базой данных и выдаёт их "
      "обработчикам запросов по очереди. Так запрос не платит за установку TCP-соединения и "
      "аутентификацию, а сервер базы не тонет в тысячах одновременных сессий.</p>\n"
      "<pre><code class=\"language-cpp\">auto conn = pool.Acquire(ctx);\n"
      "if (!conn) return std::unexpected(conn.error());\n"
      "auto rows = conn-&gt;Query(\"SELECT id, title FROM article WHERE active = ?\", "
      "1);</code></pre>\n";
  // Whole paragraphs are appended until the text reaches 13 KiB, so it overshoots by less than one
  // paragraph and no tag is cut. The limit counts bytes, and a Cyrillic letter takes two in UTF-8.
  std::string text;
  while (text.size() < 13 * 1024) text += paragraph;
  return text;
}

// The content is fixed, so runs stay comparable. The six tags share ID 1 and differ only in their
// name and links. The lists and the article map are moved into the result at the end and must not
// be read after that.
view::ViewData ArticlePage() {
  view::List previews;
  view::List tags;
  for (int i = 1; i <= 9; ++i) {
    previews.push_back(view::Map{
        {"ID", std::int64_t{i}},
        {"URL", "pul-soedinenij-" + std::to_string(i)},
        {"URLPath", helpers::PageLink("", "", "pul-soedinenij-" + std::to_string(i))},
        {"Title", "Пул соединений к MariaDB, часть " + std::to_string(i)},
        {"PublishTime", std::to_string(i) + " марта 2024"},
        {"PreviewText", "Как держать соединения открытыми и не блокировать обработчики & потоки."},
        {"Image", "/images/preview-" + std::to_string(i) + ".jpg"},
    });
  }
  for (const char* tag : {"C++", "MariaDB", "Linux", "Сети", "Boost", "Производительность"}) {
    tags.push_back(view::Map{{"ID", std::int64_t{1}},
                             {"URL", std::string("tag-") + tag},
                             {"URLPath", helpers::PageLink("", "", std::string("tag-") + tag)},
                             {"Tag", tag}});
  }
  view::Map article{
      {"ID", std::int64_t{42}},
      {"URL", "pul-soedinenij"},
      {"URLPath", helpers::PageLink("", "", "pul-soedinenij")},
      {"Title", "Пул соединений к MariaDB на C++"},
      {"PublishTime", "12 марта 2024"},
      {"Text", ArticleText()},
      {"Image", "/images/pool.jpg"},
      {"MetaKeywords", "c++, mariadb, пул соединений"},
      {"MetaDescription", "Как устроен пул соединений к MariaDB"},
  };
  return view::MakeViewData({
      {"headTitle", "Пул соединений к MariaDB на C++"},
      {"headDescription", "Как устроен пул соединений к MariaDB"},
      {"headKeywords", "c++, mariadb, пул соединений"},
      {"pageTitle", "Пул соединений<br>к MariaDB"},
      {"article", std::move(article)},
      {"sidebarArticles", std::move(previews)},
      {"sidebarTags", std::move(tags)},
      {"cardColour", "#f5f5f5"},
  });
}

// The site's article page as the handler builds it for the demo article: an
// 8.5 KB page with three sidebar entries and the six tags.
std::string DemoText() {
  const std::string paragraph =
      "<p>Каналы — главный инструмент общения горутин в Go. Отправка блокируется, пока другая "
      "горутина не будет готова принять значение, и наоборот.</p>\n"
      "<pre><code class=\"language-go\">ch := make(chan int, 3)\nch &lt;- "
      "1\nclose(ch)</code></pre>\n";
  // Same rule as in ArticleText: whole paragraphs only, here until 4200 bytes are reached.
  std::string text;
  while (text.size() < 4200) text += paragraph;
  return text;
}

// Uses the same keys as ArticlePage except cardColour, which lets the loops render either page
// under the same template names. A key added for the templates usually belongs in both functions.
view::ViewData DemoArticlePage() {
  view::List previews;
  for (int i = 1; i <= 3; ++i) {
    previews.push_back(view::Map{
        {"ID", std::int64_t{i}},
        {"URL", "go-channels-" + std::to_string(i)},
        {"URLPath", helpers::PageLink("", "", "go-channels-" + std::to_string(i))},
        {"Title", "Каналы в Go: буферы, закрытие и select, часть " + std::to_string(i)},
        {"PublishTime", std::to_string(i) + " марта 2021"},
        {"PreviewText",
         "Как передавать значения между горутинами и не получить взаимную блокировку."},
        {"Image", "/img/go-channels.svg"},
    });
  }
  view::List tags;
  for (const char* tag : {"Go", "PHP", "Алгоритмы", "MySQL", "Linux", "Rust"}) {
    tags.push_back(view::Map{{"ID", std::int64_t{1}},
                             {"URL", std::string("tag-") + tag},
                             {"URLPath", helpers::PageLink("", "", std::string("tag-") + tag)},
                             {"Tag", tag}});
  }
  view::Map article{
      {"ID", std::int64_t{1}},
      {"URL", "go-channels"},
      {"URLPath", helpers::PageLink("", "", "go-channels")},
      {"Title", "Каналы в Go: буферы, закрытие и select"},
      {"PublishTime", "5 марта 2021"},
      {"Text", DemoText()},
      {"Image", "/img/go-channels.svg"},
      {"MetaKeywords", "go, каналы, select"},
      {"MetaDescription", "Каналы в Go: буферы, закрытие и select"},
  };
  return view::MakeViewData({
      {"headTitle", "Пермалунь - статьи про PHP, Go, алгоритмы"},
      {"headDescription", "Каналы в Go: буферы, закрытие и select"},
      {"headKeywords", "go, каналы, select"},
      {"pageTitle", "Статья<br>Каналы в Go: буферы, закрытие и select"},
      {"article", std::move(article)},
      {"sidebarArticles", std::move(previews)},
      {"sidebarTags", std::move(tags)},
  });
}

struct Fixture {
  Fixture(const char* directory, view::ViewData page)
      : engine(directory, ".html"), data(std::move(page)) {
    server::registerTemplateFunctions(engine, std::make_shared<env::env>(env::Settings{
                                                  .staticVersion = "1.4.2", .gaEnabled = true}));
    // A failed load ends the process: no benchmark state is at hand here to mark as failed, and
    // the loops use the engine without asking whether it loaded.
    if (auto r = engine.Load(); !r) {
      std::fprintf(stderr, "load: %s\n", r.error().Message().c_str());
      std::abort();
    }
  }
  view::Engine engine;
  view::ViewData data;
};

// The static is built by the first caller; when several benchmark threads arrive together, the
// language makes the others wait until it is complete. The template directory is fixed at build
// time by a macro.
Fixture& Shared() {
  static Fixture fixture(BLOG_BENCH_TEMPLATES, ArticlePage());
  return fixture;
}

Fixture& Demo() {
  static Fixture fixture(BLOG_SITE_TEMPLATES, DemoArticlePage());
  return fixture;
}

// The fixture arrives already built, so loading templates falls outside both the timing and the
// allocation count.
void RenderLoop(benchmark::State& state, Fixture& f) {
  std::string out;
  // The request context reuses its buffer; one warm-up render sizes it.
  if (auto r = f.engine.Render(out, "article", f.data, "_layout"); !r) {
    state.SkipWithError(r.error().Message().c_str());
    return;
  }
  // Read after the warm-up render, so this thread's first growth of the buffer is not counted.
  const std::size_t before = allocations.load(std::memory_order_relaxed);
  for (auto _ : state) {
    // Clearing keeps the string's capacity, so a page of the same size needs no new buffer.
    out.clear();
    auto r = f.engine.Render(out, "article", f.data, "_layout");
    benchmark::DoNotOptimize(r);
    benchmark::DoNotOptimize(out.data());
  }
  // Example: 4 threads render 1000 times each at 10 allocations, with their loops fully
  // overlapping. Each sees about 40000 and divides by 4; the library sums the threads to 40000 and
  // divides by all 4000 iterations, giving 10.
  const std::size_t counted = allocations.load(std::memory_order_relaxed) - before;
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * out.size()));
  // The library sums counters over threads; kAvgThreads divides by their number, so four threads
  // still report the size of one page.
  state.counters["page_bytes"] =
      benchmark::Counter(static_cast<double>(out.size()), benchmark::Counter::kAvgThreads);
  state.counters["renders_per_second"] =
      benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
  // With several threads the counter sees every thread's allocations.
  state.counters["allocs_per_render"] =
      benchmark::Counter(static_cast<double>(counted) / static_cast<double>(state.threads()),
                         benchmark::Counter::kAvgIterations);
}

void BM_RenderArticleInLayout(benchmark::State& state) { RenderLoop(state, Shared()); }
void BM_RenderDemoArticle(benchmark::State& state) { RenderLoop(state, Demo()); }
// Writes the page once to standard output, to look at what is measured:
// BLOG_BENCH_DUMP=1 for the synthetic page, BLOG_BENCH_DUMP=demo for the demo article.
void BM_DumpPage(benchmark::State& state) {
  // Any value other than "demo", even an empty one, prints the synthetic page. Unset, the page is
  // still rendered but nothing is written.
  const char* dump = std::getenv("BLOG_BENCH_DUMP");
  Fixture& f = dump != nullptr && std::string_view(dump) == "demo" ? Demo() : Shared();
  std::string out;
  for (auto _ : state) {
    out.clear();
    benchmark::DoNotOptimize(f.engine.Render(out, "article", f.data, "_layout"));
  }
  if (dump != nullptr) std::fwrite(out.data(), 1, out.size(), stdout);
}
// One fixed iteration keeps the library from calling the function again to find a suitable count,
// which would print the page several times.
BENCHMARK(BM_DumpPage)->Iterations(1);

// A cold page's work after its database read: the render, and the page the
// cache keeps (the bytes and their entity tags) without and with the
// compressed forms; Arg 0 the demo article, 1 the 21 KB page.
void BM_BuildPage(benchmark::State& state, bool compressed) {
  Fixture& f = state.range(0) == 0 ? Demo() : Shared();
  std::string out;
  for (auto _ : state) {
    out.clear();
    if (auto r = f.engine.Render(out, "article", f.data, "_layout"); !r) {
      state.SkipWithError(r.error().Message().c_str());
      return;
    }
    // Inside the timed loop on purpose: the result is render plus variants, and the plain and
    // compressed runs differ only in this flag.
    auto variants = http::representation::Variants::Of(out, compressed);
    benchmark::DoNotOptimize(variants);
  }
  state.counters["page_bytes"] =
      benchmark::Counter(static_cast<double>(out.size()), benchmark::Counter::kAvgThreads);
}
void BM_BuildPagePlain(benchmark::State& state) { BM_BuildPage(state, false); }
void BM_BuildPageCompressed(benchmark::State& state) { BM_BuildPage(state, true); }

// One coding at the level the server uses, on the demo article's page.
void BM_CompressDemoArticle(benchmark::State& state) {
  const auto coding = static_cast<http::representation::Coding>(state.range(0));
  std::string page;
  // Rendered once before the loop, so only compression is timed.
  if (auto r = Demo().engine.Render(page, "article", Demo().data, "_layout"); !r) {
    state.SkipWithError(r.error().Message().c_str());
    return;
  }
  std::size_t size = 0;
  for (auto _ : state) {
    auto compressed = http::representation::Compress(coding, page);
    // A failed compression shows up as 0 bytes; otherwise the last result's size is reported.
    size = compressed ? compressed->size() : 0;
    benchmark::DoNotOptimize(compressed);
  }
  state.SetLabel(std::string(http::representation::CodingName(coding)));
  state.counters["bytes"] = static_cast<double>(size);
  state.counters["page_bytes"] = static_cast<double>(page.size());
}

BENCHMARK(BM_RenderArticleInLayout)->Threads(1)->Threads(4)->UseRealTime();
BENCHMARK(BM_RenderDemoArticle)->Threads(1)->UseRealTime();
BENCHMARK(BM_BuildPagePlain)->Arg(0)->Arg(1);
// Arguments and thread counts multiply: two pages by two thread counts make four runs.
BENCHMARK(BM_BuildPageCompressed)->Arg(0)->Arg(1)->Threads(1)->Threads(4)->UseRealTime();
BENCHMARK(BM_CompressDemoArticle)
    ->Arg(static_cast<int>(http::representation::Coding::Gzip))
    ->Arg(static_cast<int>(http::representation::Coding::Brotli))
    ->Arg(static_cast<int>(http::representation::Coding::Zstd));

}  // namespace

// BLOG_BENCH_RENDERS=N renders one page N times and exits, for instruction
// counts under callgrind (BLOG_BENCH_PAGE=demo picks the demo article).
int main(int argc, char** argv) {
  // Checked before the library is initialised, so its work stays out of the instruction counts.
  if (const char* renders = std::getenv("BLOG_BENCH_RENDERS")) {
    const char* page = std::getenv("BLOG_BENCH_PAGE");
    Fixture& f = page != nullptr && std::string_view(page) == "demo" ? Demo() : Shared();
    std::string out;
    // Loading the fixture and the first buffer growth are still included; comparing N=100 with
    // N=300 leaves the cost of 200 renders. Text that is not a number gives 0 and renders nothing.
    for (long i = std::atol(renders); i > 0; --i) {
      out.clear();
      if (auto r = f.engine.Render(out, "article", f.data, "_layout"); !r) {
        std::fprintf(stderr, "render: %s\n", r.error().Message().c_str());
        return 1;
      }
    }
    return 0;
  }
  // Initialize takes the flags it knows out of argv, so it must run before the check for leftover
  // arguments.
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
