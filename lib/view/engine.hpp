// The HTML template engine: a set of named templates loaded once from a directory tree.
#pragma once

#include <functional>
#include <memory>
#include <span>
#include <string>
#include <string_view>

#include "lib/error/error.hpp"
#include "lib/view/value.hpp"

namespace view {

// A function that templates may call; it gets the evaluated arguments.
using Function = std::function<error::Result<Value>(std::span<const Value> arguments)>;

// Loads every "<name><extension>" file below a directory as the template
// "<name>" and renders a page inside a layout. Functions are registered before
// Load; after Load the engine is read-only and Render is safe from any thread.
class Engine {
 public:
  Engine(std::string directory, std::string extension);
  ~Engine();
  Engine(const Engine&) = delete;
  Engine& operator=(const Engine&) = delete;

  void AddFunc(std::string name, Function function);

  // Parses the templates once; later calls do nothing. The first unreadable
  // file or parse error stops the walk and is returned; templates parsed
  // before it stay usable.
  error::Result<void> Load();

  // Appends the page `name` rendered inside `layout` (or alone when `layout`
  // is empty) to `out`. On failure `out` holds a partial page the caller drops.
  error::Result<void> Render(std::string& out, std::string_view name, const ViewData& data,
                             std::string_view layout) const;

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace view
