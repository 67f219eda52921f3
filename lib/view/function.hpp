// The signature of functions that templates call.
#pragma once

#include <functional>
#include <span>

#include "lib/error/error.hpp"
#include "lib/view/value.hpp"

namespace view {

// A function that templates may call; it gets the evaluated arguments.
// It may be called from several renders at once, so it must be thread-safe.
using Function = std::function<error::Result<Value>(std::span<const Value> arguments)>;

}  // namespace view
