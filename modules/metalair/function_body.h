// Decodes the entry function's block into its value table and instruction list.
#pragma once

#include "decode_state.h"

namespace metalair {

enum class BodyShape {
  StraightLine,  // kernels and visible functions: one block, no branches
  RenderStage,   // vertex and fragment functions: up to 64 blocks with branches, switches and phis
};

inline constexpr std::uint32_t kMaxRenderBlocks = 64;

struct FunctionBody {
  std::vector<AirValue> values;
  std::vector<AirInst> insts;
};

AirOutcome<FunctionBody> decode_function_body(const BitElement& block, const std::vector<AirType>& types,
                                              const std::vector<AirValue>& module_values, std::size_t param_count,
                                              BodyShape shape);

}  // namespace metalair
