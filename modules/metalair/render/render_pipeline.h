// One vertex or fragment function as an entry point of the render shader module.
#pragma once

#include <cstdint>

#include "air_error.h"
#include "air_model.h"
#include "render/render_reflection.h"
#include "wgsl/wgsl_module.h"

namespace metalair {

// Checks the function's interface, declares its resources as globals, lowers its body and adds
// the entry point. Gives the number of block lowerings its body took.
AirOutcome<std::uint32_t> lower_render_stage(const AirModule& module, bool vertex, const RenderBindingTable& table,
                                             wgsl::Module& shader);

}  // namespace metalair
