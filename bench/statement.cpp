// One prepared statement with an argument (the article page's read by address)
// against a real server, prepared and executed in one round trip or in two.
// The server comes from BLOG_BENCH_DB ("host:port:user:password:database").
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <sstream>
#include <string>

#include "lib/context/context.hpp"
#include "lib/sql/pool.hpp"

namespace {

constexpr const char* kStatement =
    "SELECT id, url, publish_time, title, image, text, preview_text, meta_keywords, meta_desc, "
    "is_active FROM article WHERE url = ? LIMIT 1";

// Splits the text at its first four colons and gives the rest of the line to the database name, so
// "h:3306:u:p:a:b" names database "a:b", while a colon in the password would shift the fields. An
// unset variable leaves the fields empty and the port 0.
sql::Options FromEnvironment(bool oneRoundTrip) {
  sql::Options options;
  const char* text = std::getenv("BLOG_BENCH_DB");
  std::istringstream in(text ? text : "");
  std::string port;
  std::getline(in, options.address.host, ':');
  std::getline(in, port, ':');
  std::getline(in, options.address.user, ':');
  std::getline(in, options.address.password, ':');
  std::getline(in, options.address.database);
  options.address.port = static_cast<unsigned int>(std::atoi(port.c_str()));
  options.oneRoundTrip = oneRoundTrip;
  options.maxIdle = 64;
  return options;
}

void BM_GetByURL(benchmark::State& state) {
  // Built once, shared by all benchmark threads and never deleted; the benchmark's argument is the
  // index.
  static sql::Pool* pools[2] = {new sql::Pool(FromEnvironment(false)),
                                new sql::Pool(FromEnvironment(true))};
  sql::Pool& pool = *pools[state.range(0)];
  context::Background background;
  std::int64_t n = state.thread_index();
  for (auto _ : state) {
    // Cycles through seed-1 to seed-4000, each thread starting at its own index: thread 15 begins
    // with seed-16. Each of these addresses must match one article, or the run stops with an
    // error.
    auto rows = pool.Query(background, kStatement, {"seed-" + std::to_string(1 + n++ % 4000)});
    if (!rows || rows->Size() != 1) {
      state.SkipWithError(rows ? "no row" : rows.error().Message().c_str());
      break;
    }
  }
  state.SetLabel(state.range(0) ? "one round trip" : "prepare, then execute");
}
BENCHMARK(BM_GetByURL)->Arg(0)->Arg(1)->Threads(1)->Threads(16)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
