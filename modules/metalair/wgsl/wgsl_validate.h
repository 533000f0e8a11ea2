// Validation of a shader module before it is written: types and layouts, global variables and
// their bindings, entry-point interfaces, expression typing, emit coverage, statements,
// derivative uniformity and the optional capabilities.
#pragma once

#include <optional>
#include <string>

#include "wgsl/wgsl_module.h"

namespace metalair::wgsl {

// The first failure found, as one line; none when the module is valid.
std::optional<std::string> validate_module(const Module& module, Capabilities capabilities);

// The expressions an expression reads, in operand order.
std::vector<ExprHandle> operands_of(const Expression& expression);

}  // namespace metalair::wgsl
