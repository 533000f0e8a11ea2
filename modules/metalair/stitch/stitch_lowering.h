// One visible function of a stitchable library as a plain WGSL function.
#pragma once

#include "air_error.h"
#include "air_model.h"
#include "wgsl/wgsl_module.h"

namespace metalair {

// Adds the function's types to `shader` and gives the function (not yet added to it).
AirOutcome<wgsl::Function> lower_stitchable_function(const AirModule& module, wgsl::Module& shader);

}  // namespace metalair
