// Lowers the body of a vertex or fragment function by path expansion: a branch target is
// lowered again in place on every path that reaches it, a switch becomes a WGSL switch whose
// cases each carry their own copy of the rest of the function, and phis resolve statically from
// the predecessor on the path. Loops are refused; the block lowerings per function are bounded.
#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include "air_error.h"
#include "air_model.h"
#include "render/render_values.h"
#include "wgsl/wgsl_module.h"

namespace metalair {

inline constexpr std::uint32_t kRenderExpansionBudget = 256;

struct RenderFunctionState {
  const AirModule& module;
  wgsl::Module& shader;
  wgsl::Function& function;
  bool is_vertex = false;
  wgsl::TypeHandle vec4 = 0;
  std::vector<std::vector<std::uint32_t>> blocks;  // instruction indices, labels left out
  std::vector<std::optional<ValueId>> inst_slots;  // per instruction: the value id naming its result
  std::uint32_t expansion_budget = kRenderExpansionBudget;
};

// Appends the body's statements to the function's body.
AirStatus lower_render_body(RenderFunctionState& state, RenderValueTable values);

AirOutcome<wgsl::Block> lower_render_function(RenderFunctionState& state, std::uint32_t block,
                                              std::optional<std::uint32_t> predecessor, RenderValueTable values,
                                              std::vector<std::uint32_t> path);

}  // namespace metalair
