// How every lowering builds and finishes its shader module.
#pragma once

#include <string>
#include <string_view>

#include "air_error.h"
#include "wgsl/wgsl_module.h"

namespace metalair {

// Appends the expression and an emit statement covering exactly it, so that the WGSL evaluates
// everything in instruction order.
wgsl::ExprHandle emit_expression(wgsl::Function& function, wgsl::Expression expression);

// Validates with every check (and the given optional capabilities), then writes WGSL; failures
// carry the caller's prefixes followed by the validator's or the writer's description.
AirOutcome<std::string> finish_shader_module(const wgsl::Module& module, wgsl::Capabilities capabilities,
                                             std::string_view invalid_prefix, std::string_view output_prefix);

inline constexpr std::string_view kInvalidWgslPrefix = "AIR lowering produced invalid WGSL: ";
inline constexpr std::string_view kWgslOutputPrefix = "AIR WGSL output failed: ";

}  // namespace metalair
