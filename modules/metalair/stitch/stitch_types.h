// Types of stitchable (visible) functions: f32 or f16 scalars and 2- to 4-wide vectors of them.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "air_error.h"
#include "air_model.h"

namespace metalair {

struct StitchType {
  std::uint8_t bits = 32;   // 16 or 32
  std::uint32_t width = 1;  // 1 to 4
};

AirOutcome<StitchType> stitch_type_of(const std::vector<AirType>& types, TypeId type);
std::string msl_stitch_type_name(StitchType type);   // "float", "half4", ...
std::string wgsl_stitch_type_text(StitchType type);  // "f32", "vec4f", ... (16-bit types as their 32-bit kin)

// The metadata function entry of a visible function (compile or signature form).
AirOutcome<std::string> stitchable_function_metadata(const AirModule& module);

}  // namespace metalair
