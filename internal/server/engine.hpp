// The blog's template engine: where its templates live and the functions they may call.
#pragma once

#include <cstdint>
#include <ctime>
#include <memory>
#include <string>
#include <string_view>

#include "internal/interfaces/env.hpp"
#include "lib/view/engine.hpp"

namespace server {

inline constexpr std::string_view kTemplateExtension = ".html";

// Creates the engine over the settings' templates folder (TEMPLATES_DIR) with
// every template function registered; nothing is read from disk until the
// engine is loaded.
std::shared_ptr<view::Engine> initEngine(std::shared_ptr<interfaces::IEnv> env);

// Registers, in this order, "now", "noescape", "gridsep", "version", "ga" and
// "escapebr". "version" and "ga" keep `env` and ask it at every call.
void registerTemplateFunctions(view::Engine& engine, std::shared_ptr<interfaces::IEnv> env);

// True after every third item of a list of length l except after the last:
// (i + 1) is divisible by 3 and l differs from i + 1. i is the item's zero-based position.
bool gridsep(std::int64_t i, std::int64_t l);

// A local date and time as templates read it: a map with the integer fields
// Year, Month (1-12), Day, Hour, Minute, Second, Weekday (0 = Sunday), YearDay
// (1-366) and the texts Date ("2006-01-02"), Time ("15:04:05") and DateTime
// ("2006-01-02 15:04:05").
view::Value dateTimeValue(const std::tm& local);

}  // namespace server
