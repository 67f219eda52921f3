// Creates the blog's template engine and the functions its templates call.
#include "internal/server/engine.hpp"

#include <cstdio>
#include <limits>
#include <string>
#include <utility>

namespace server {
namespace {

using Arguments = std::span<const view::Value>;

error::Result<view::Value> nowFunction(Arguments args) {
  if (!args.empty()) return error::Fail("now takes no arguments");
  // Layouts call now() on every render; the value changes once a second, so
  // each thread keeps the last one and a render costs no allocation.
  thread_local std::time_t cachedSecond = -1;
  thread_local view::Value cached;
  const std::time_t t = std::time(nullptr);
  if (t != cachedSecond) {
    std::tm local{};
    if (localtime_r(&t, &local) == nullptr) return error::Fail("now: the local time is unknown");
    cached = dateTimeValue(local);
    cachedSecond = t;
  }
  return cached;
}

// Flag results are built in place: moving a flag Value into the result trips a
// false -Wmaybe-uninitialized of g++ 12 under the sanitizers.
error::Result<view::Value> gridsepFunction(Arguments args) {
  if (args.size() != 2 || !args[0].AsInt() || !args[1].AsInt()) {
    return error::Fail("gridsep takes two integers");
  }
  return error::Result<view::Value>(std::in_place, gridsep(*args[0].AsInt(), *args[1].AsInt()));
}

}  // namespace

bool gridsep(std::int64_t i, std::int64_t l) {
  // i + 1 would overflow; 2^63 is not divisible by 3 anyway.
  if (i == std::numeric_limits<std::int64_t>::max()) return false;
  const std::int64_t next = i + 1;
  return next % 3 == 0 && l != next;
}

view::Value dateTimeValue(const std::tm& local) {
  char date[32];
  char time[32];
  std::snprintf(date, sizeof date, "%04d-%02d-%02d", local.tm_year + 1900, local.tm_mon + 1,
                local.tm_mday);
  std::snprintf(time, sizeof time, "%02d:%02d:%02d", local.tm_hour, local.tm_min, local.tm_sec);
  return view::Map{
      {"Year", std::int64_t{local.tm_year} + 1900},
      {"Month", std::int64_t{local.tm_mon} + 1},
      {"Day", std::int64_t{local.tm_mday}},
      {"Hour", std::int64_t{local.tm_hour}},
      {"Minute", std::int64_t{local.tm_min}},
      {"Second", std::int64_t{local.tm_sec}},
      {"Weekday", std::int64_t{local.tm_wday}},
      {"YearDay", std::int64_t{local.tm_yday} + 1},
      {"Date", std::string(date)},
      {"Time", std::string(time)},
      {"DateTime", std::string(date) + " " + time},
  };
}

void registerTemplateFunctions(view::Engine& engine, std::shared_ptr<interfaces::IEnv> env) {
  engine.AddFunc("now", nowFunction);
  engine.AddTrustedHtmlFunc("noescape");
  engine.AddFunc("gridsep", gridsepFunction);
  engine.AddFunc("version", [env](Arguments args) -> error::Result<view::Value> {
    if (!args.empty()) return error::Fail("version takes no arguments");
    return view::Value(env->GetStaticVersion());
  });
  engine.AddFunc("ga", [env = std::move(env)](Arguments args) -> error::Result<view::Value> {
    if (!args.empty()) return error::Fail("ga takes no arguments");
    return error::Result<view::Value>(std::in_place, env->IsGAEnabled());
  });
  // Page titles put a "<br>" between their kind and the title typed by the
  // author ("Статья<br>Шаблоны vector<int>"): only that marker is markup.
  engine.AddLineBreakTextFunc("escapebr");
}

std::shared_ptr<view::Engine> initEngine(std::shared_ptr<interfaces::IEnv> env) {
  auto engine =
      std::make_shared<view::Engine>(env->GetTemplatesDir(), std::string(kTemplateExtension));
  registerTemplateFunctions(*engine, std::move(env));
  return engine;
}

}  // namespace server
