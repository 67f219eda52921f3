// Runs a parsed template against view data, appending to an output buffer.
#pragma once

#include <array>
#include <string>

#include "lib/error/error.hpp"
#include "lib/view/program.hpp"

namespace view::detail {

// The state of one render, on the caller's stack; templates and functions are shared, read-only.
struct RenderState {
  std::string& out;
  const Map& data;
  const FunctionTable& functions;
  // The page that {{ embed() }} writes while its layout runs; null everywhere else.
  const Template* page = nullptr;
  int includeDepth = 0;
  std::array<Value, kMaxTemps> temps{};
  // The values of view-data paths already looked up, by Node::slot - 1 (null:
  // not yet); the data does not change during a render.
  std::array<const Value*, kDataSlots> dataSlots{};
};

// Appends the output of `t` to state.out. On failure the output holds what was
// written before it; the error names the template and line.
error::Result<void> Execute(const Template& t, RenderState& state);

// What embed() writes when no layout render is running.
inline constexpr std::string_view kLayoutCalledUnexpectedly = "layout called unexpectedly.";

}  // namespace view::detail
