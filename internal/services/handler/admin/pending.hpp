// A stand-in for an administration page that is not built yet: it answers 501
// so that no form post is ever taken for a saved change.
#pragma once

#include <string_view>

#include "lib/http/context.hpp"

namespace handler::admin {

http::Handler Pending(std::string_view page);

}  // namespace handler::admin
