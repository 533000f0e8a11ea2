// Values of render stage functions while they are lowered: every vector is held lane by lane
// (one scalar WGSL expression per element), and constants become WGSL literals at each use.
#pragma once

#include <cstdint>
#include <optional>
#include <variant>
#include <vector>

#include "air_error.h"
#include "air_model.h"
#include "wgsl/wgsl_module.h"

namespace metalair {

// None: an undefined lane (from an undef or poison constant); it may be carried, never consumed.
using RenderLane = std::optional<wgsl::ExprHandle>;

struct RenderValue;
namespace render_value {
struct Lanes {
  std::vector<RenderLane> lanes;
};
struct Aggregate {
  std::vector<RenderValue> members;
};
struct UniformBuffer {
  wgsl::GlobalHandle global;
};
struct Handle {
  wgsl::GlobalHandle global;
};
struct SampleResult {
  wgsl::ExprHandle sample;
};
}  // namespace render_value

struct RenderValue {
  std::variant<render_value::Lanes, render_value::Aggregate, render_value::UniformBuffer, render_value::Handle,
               render_value::SampleResult>
      value;
  TypeId ty = 0;
};

// One optional value per AIR value id; a path owns its table, a branch into a switch case copies it.
using RenderValueTable = std::vector<std::optional<RenderValue>>;

// Nesting limit of constant resolution and of undefined aggregates.
inline constexpr unsigned kRenderNestingLimit = 16;

AirOutcome<RenderValue> resolve_render_operand(const AirModule& module, wgsl::Function& function, ValueId value,
                                               const RenderValueTable& table, unsigned depth);
AirOutcome<RenderValue> undefined_render_value(const std::vector<AirType>& types, TypeId type, unsigned depth);
AirOutcome<std::uint32_t> render_lane_index(const AirModule& module, ValueId value, std::uint32_t width);
AirOutcome<std::vector<wgsl::ExprHandle>> render_operand_lanes(const RenderValue& value);

}  // namespace metalair
