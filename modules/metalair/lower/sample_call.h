// Checks shared by the lowerings: the texture sampling intrinsic's signature and options, and
// constant vector lane indices.
#pragma once

#include <cstdint>
#include <vector>

#include "air_error.h"
#include "air_model.h"

namespace metalair {

// A non-packed struct of a 4-wide f32 vector and an 8-bit integer.
bool is_sample_result_type(const std::vector<AirType>& types, TypeId type);

// For "air.sample_texture_2d.v4f32": its nine typed parameters and the fixed option arguments.
AirStatus check_sample_call(const AirModule& module, TypeId function_type, const std::vector<ValueId>& args);

AirOutcome<std::uint32_t> constant_vector_index(const AirModule& module, ValueId value, std::uint32_t width);

}  // namespace metalair
