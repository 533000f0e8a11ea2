/*
 * Turns the operands of render stage functions into lane-by-lane values. An operand is first
 * looked up in the table of the current path; failing that, it must be a constant, which is built
 * from literals appended to the function, with nested constants resolved by recursion under a
 * depth limit. Undefined values are built in the right shape with empty lanes, and these are
 * refused only when render_operand_lanes hands the lanes to a consumer.
 */
#include "render/render_values.h"

#include "debug_form.h"

namespace metalair {
namespace {

namespace w = wgsl;

// Gives null both for an id out of range and for a type of another kind, so callers need one test
// for the two.
template <class T>
const T* type_as(const std::vector<AirType>& types, TypeId id) {
  return id < types.size() ? std::get_if<T>(&types[id]) : nullptr;
}
bool is_int_of(const std::vector<AirType>& types, TypeId id, std::uint64_t bits) {
  const auto* i = type_as<air_type::Int>(types, id);
  return i && i->bits == bits;
}
bool is_f32(const std::vector<AirType>& types, TypeId id) {
  const auto* f = type_as<air_type::Float>(types, id);
  return f && f->bits == 32;
}
// Looks at the eight exponent bits of an f32 pattern, which are all ones for infinities and NaNs.
// For 1.0, 0x3F800000, they are 0x7F and the answer is false; for infinity, 0x7F800000, they are
// 0xFF.
bool non_finite(std::uint64_t bits) { return ((bits >> 23) & 0xFF) == 0xFF; }

RenderValue lanes_value(std::vector<RenderLane> lanes, TypeId ty) {
  return RenderValue{render_value::Lanes{std::move(lanes)}, ty};
}

// Keeps the low 32 bits only, so callers first check that the pattern fits and is finite.
RenderLane f32_literal(w::Function& function, std::uint64_t bits) {
  return function.append(w::expr::Literal{w::Scalar::F32, std::uint32_t(bits)});
}

// Also reached for an instruction or argument that has no entry in the current path's table.
AirError operand_unavailable(const AirValue& value) {
  return air_error(
      format_message("AIR render operand {} is unsupported or unavailable on this edge", {debug_form(value)}));
}

// Members are resolved one by one and must match the declared element type ids exactly. A struct
// keeps them as nested values, while a vector is flattened into one lane list.
AirOutcome<RenderValue> aggregate_constant(const AirModule& module, w::Function& function,
                                           const air_value::Aggregate& constant, const RenderValueTable& table,
                                           unsigned depth) {
  std::vector<TypeId> element_types;
  const bool is_vector = type_as<air_type::Vector>(module.types, constant.ty) != nullptr;
  if (const auto* v = type_as<air_type::Vector>(module.types, constant.ty); v && v->width >= 2 && v->width <= 4) {
    element_types.assign(v->width, v->element);
  } else if (const auto* s = type_as<air_type::Struct>(module.types, constant.ty)) {
    element_types = s->elements;
  } else {
    return air_error("AIR aggregate constant type is unsupported");
  }
  if (constant.elements.size() != element_types.size()) return air_error("AIR aggregate constant width is malformed");
  std::vector<RenderValue> members;
  for (std::size_t i = 0; i < element_types.size(); ++i) {
    auto member = resolve_render_operand(module, function, constant.elements[i], table, depth + 1);
    if (!member.ok()) return member.take_error();
    if (member.value().ty != element_types[i]) return air_error("AIR aggregate constant element type differs");
    members.push_back(std::move(member.value()));
  }
  if (!is_vector) return RenderValue{render_value::Aggregate{std::move(members)}, constant.ty};
  std::vector<RenderLane> lanes;
  for (const RenderValue& member : members) {
    // An undefined element passes this test, because it is still one lane, only an empty one.
    const auto* scalar = std::get_if<render_value::Lanes>(&member.value);
    if (!scalar || scalar->lanes.size() != 1) return air_error("AIR vector constant element must be scalar");
    lanes.push_back(scalar->lanes[0]);
  }
  return lanes_value(std::move(lanes), constant.ty);
}

// The elements are raw bit patterns rather than value ids, so no recursion is needed. Only f32
// vectors of two to four elements are accepted.
AirOutcome<RenderValue> data_constant(const AirModule& module, w::Function& function, const air_value::Data& constant) {
  const auto* v = type_as<air_type::Vector>(module.types, constant.ty);
  if (!v) return air_error("AIR render data constant must be a vector");
  if (!is_f32(module.types, v->element) || v->width < 2 || v->width > 4 || v->width != constant.elements.size()) {
    return air_error("AIR render vector constant type is unsupported");
  }
  std::vector<RenderLane> lanes;
  for (std::uint64_t bits : constant.elements) {
    if (bits > 0xFFFFFFFFull) return air_error("AIR render float bits overflow");
    if (non_finite(bits)) return air_error("AIR non-finite render constant is unsupported");
    lanes.push_back(f32_literal(function, bits));
  }
  return lanes_value(std::move(lanes), constant.ty);
}

}  // namespace

// Table entries win over constants. The table is read-only here, so a constant is not remembered
// and each use appends new literals.
AirOutcome<RenderValue> resolve_render_operand(const AirModule& module, w::Function& function, ValueId value,
                                               const RenderValueTable& table, unsigned depth) {
  if (value < table.size() && table[value]) return *table[value];
  if (depth > kRenderNestingLimit) return air_error("AIR constant nesting is unsupported");
  if (value >= module.values.size()) return air_error("AIR value reference is out of range");
  const AirValue& air = module.values[value];
  if (const auto* i = std::get_if<air_value::Int>(&air)) {
    // The range joins signed and unsigned 32-bit values, because both end up as the same bits in a
    // U32 literal: -1 becomes 4294967295.
    if (!is_int_of(module.types, i->ty, 32) || i->value < -2147483648ll || i->value > 4294967295ll) {
      return operand_unavailable(air);
    }
    return lanes_value({function.append(w::expr::Literal{w::Scalar::U32, std::uint32_t(i->value)})}, i->ty);
  }
  if (const auto* f = std::get_if<air_value::Float>(&air)) {
    if (!is_f32(module.types, f->ty) || f->bits > 0xFFFFFFFFull) return operand_unavailable(air);
    if (non_finite(f->bits)) return air_error("AIR non-finite render constant is unsupported");
    return lanes_value({f32_literal(function, f->bits)}, f->ty);
  }
  if (const auto* u = std::get_if<air_value::Undefined>(&air))
    return undefined_render_value(module.types, u->ty, depth);
  if (const auto* a = std::get_if<air_value::Aggregate>(&air))
    return aggregate_constant(module, function, *a, table, depth);
  if (const auto* d = std::get_if<air_value::Data>(&air)) return data_constant(module, function, *d);
  return operand_unavailable(air);
}

// Builds the shape of the type with nothing in it: a struct of a float4 and an i32 becomes an
// aggregate of four empty lanes and one empty lane. Integer vectors are refused.
AirOutcome<RenderValue> undefined_render_value(const std::vector<AirType>& types, TypeId type, unsigned depth) {
  if (depth > kRenderNestingLimit) return air_error("AIR aggregate nesting is unsupported");
  if (is_int_of(types, type, 32) || is_f32(types, type)) return lanes_value({RenderLane()}, type);
  if (const auto* v = type_as<air_type::Vector>(types, type);
      v && v->width >= 2 && v->width <= 4 && is_f32(types, v->element)) {
    return lanes_value(std::vector<RenderLane>(v->width), type);
  }
  if (const auto* s = type_as<air_type::Struct>(types, type)) {
    std::vector<RenderValue> members;
    for (TypeId member : s->elements) {
      auto undefined = undefined_render_value(types, member, depth + 1);
      if (!undefined.ok()) return undefined.take_error();
      members.push_back(std::move(undefined.value()));
    }
    return RenderValue{render_value::Aggregate{std::move(members)}, type};
  }
  return air_error("AIR undefined render type is unsupported");
}

// The index must be an integer constant of 32 or 64 bits, read straight from the module's values.
// With a width of 4 it accepts 0 to 3; a computed index is refused.
AirOutcome<std::uint32_t> render_lane_index(const AirModule& module, ValueId value, std::uint32_t width) {
  const auto* i = value < module.values.size() ? std::get_if<air_value::Int>(&module.values[value]) : nullptr;
  if (!i || !(is_int_of(module.types, i->ty, 32) || is_int_of(module.types, i->ty, 64)) || i->value < 0 ||
      std::uint64_t(i->value) >= width) {
    return air_error("AIR render vector index is unsupported");
  }
  return std::uint32_t(i->value);
}

// This is where empty lanes are stopped: a vector may be carried half filled, but a consumer needs
// every lane. Aggregates, buffers, handles and sample results are refused.
AirOutcome<std::vector<w::ExprHandle>> render_operand_lanes(const RenderValue& value) {
  const auto* lanes = std::get_if<render_value::Lanes>(&value.value);
  if (!lanes) return air_error("AIR render operand must be scalar or vector");
  std::vector<w::ExprHandle> out;
  for (const RenderLane& lane : lanes->lanes) {
    if (!lane) return air_error("AIR poison or undef lane is consumed");
    out.push_back(*lane);
  }
  return out;
}

}  // namespace metalair
