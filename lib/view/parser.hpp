// Compiles template source into a Template: statements into instructions,
// expressions into node trees, and every insertion's escaping from its HTML context.
#pragma once

#include <string>

#include "lib/error/error.hpp"
#include "lib/view/program.hpp"

namespace view::detail {

// Parses `source` as the template `name`. Calls must name functions of
// `functions`. Errors read "template: <name>:<line>: <what>".
error::Result<Template> Parse(std::string name, std::string source, const FunctionTable& functions);

}  // namespace view::detail
