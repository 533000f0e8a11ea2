// Shader modules built by hand, one per construct the lowerings use, for the writer and the
// validator tests.
#pragma once

#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "lower/shader_finish.h"
#include "wgsl/wgsl_module.h"

namespace metalair::testing {

namespace w = wgsl;

inline w::Expression f32(float value) {
  std::uint32_t bits;
  std::memcpy(&bits, &value, sizeof bits);
  return w::expr::Literal{w::Scalar::F32, bits};
}
inline w::Expression u32(std::uint32_t value) { return w::expr::Literal{w::Scalar::U32, value}; }

// Registers the types the modules share and keeps their handles. In an empty module these follow
// the declaration order, from f32 as 0 to sampler as 9. The rejection table writes 4 for vec4f and
// 6 for the f32 array, so a type added in between would shift those numbers.
struct Types {
  explicit Types(w::Module& m)
      : f32(m.add_type(w::type::ScalarType{w::Scalar::F32})),
        u32(m.add_type(w::type::ScalarType{w::Scalar::U32})),
        vec2f(m.add_type(w::type::VectorType{w::Scalar::F32, 2})),
        vec3f(m.add_type(w::type::VectorType{w::Scalar::F32, 3})),
        vec4f(m.add_type(w::type::VectorType{w::Scalar::F32, 4})),
        vec3u(m.add_type(w::type::VectorType{w::Scalar::U32, 3})),
        f32_array(m.add_type(w::type::RuntimeArray{f32, 4})),
        u32_array(m.add_type(w::type::RuntimeArray{u32, 4})),
        texture(m.add_type(w::type::Texture2dFloat{})),
        sampler(m.add_type(w::type::Sampler{})) {}
  w::TypeHandle f32, u32, vec2f, vec3f, vec4f, vec3u, f32_array, u32_array, texture, sampler;
};

// Globals 0..4: storage read f32 array, storage read_write u32 array, uniform vec4, texture, sampler.
inline void add_resources(w::Module& m, const Types& t, const std::vector<std::string>& names) {
  // Needs at least five names, since the indexes are not checked, and a module without globals, so
  // that each handle equals its binding number. Names may repeat.
  m.add_global({names[0], w::AddressSpace::Storage, w::StorageAccess::Read, 0, 0, t.f32_array});
  m.add_global({names[1], w::AddressSpace::Storage, w::StorageAccess::ReadWrite, 0, 1, t.u32_array});
  m.add_global({names[2], w::AddressSpace::Uniform, w::StorageAccess::Read, 0, 2, t.vec4f});
  m.add_global({names[3], w::AddressSpace::Handle, w::StorageAccess::Read, 0, 3, t.texture});
  m.add_global({names[4], w::AddressSpace::Handle, w::StorageAccess::Read, 0, 4, t.sampler});
}

// A compute entry point reading every resource kind and writing the read-write buffer.
inline w::Module compute_module(const std::string& entry, const std::vector<std::string>& names,
                                const std::string& arg) {
  w::Module m;
  Types t(m);
  add_resources(m, t, names);
  w::Function f;
  f.name = entry;
  f.arguments.push_back({arg, t.vec3u, w::Binding(w::BuiltIn::GlobalInvocationId)});
  // With i as the first lane of the argument, the body stores (u32(red + floats[i]) << 3) ^ i into
  // element i of the second buffer. For i = 2, floats[2] = 1.0 and a sampled red of 0.5, the sum
  // 1.5 converts to 1, shifts to 8 and xors with 2 to give 10.
  auto gid = f.append(w::expr::ArgumentRef{0});
  auto index = emit_expression(f, w::expr::AccessIndex{gid, 0});
  auto floats = f.append(w::expr::GlobalRef{0});
  auto element = emit_expression(f, w::expr::Access{floats, index});
  auto value = emit_expression(f, w::expr::Load{element});
  auto uniform = emit_expression(f, w::expr::Load{f.append(w::expr::GlobalRef{2})});
  auto lane = emit_expression(f, w::expr::AccessIndex{uniform, 3});
  auto coordinate = emit_expression(f, w::expr::Compose{t.vec2f, {value, lane}});
  // A compute stage has no implicit derivatives, so the level is given explicitly as 0.0; without
  // it this would be a textureSample, which the validator allows only in the fragment stage.
  auto sample =
      emit_expression(f, w::expr::ImageSample{f.append(w::expr::GlobalRef{3}), f.append(w::expr::GlobalRef{4}),
                                              coordinate, f.append(f32(0.0f))});
  auto red = emit_expression(f, w::expr::AccessIndex{sample, 0});
  auto sum = emit_expression(f, w::expr::Binary{w::BinaryOp::Add, red, value});
  auto converted = emit_expression(f, w::expr::Convert{sum, w::Scalar::U32});
  auto shifted = emit_expression(f, w::expr::Binary{w::BinaryOp::ShiftLeft, converted, f.append(u32(3))});
  auto mixed = emit_expression(f, w::expr::Binary{w::BinaryOp::Xor, shifted, index});
  // Access on the global gives a pointer to the element, which the store takes as it is; the reads
  // above go through a Load.
  auto target = emit_expression(f, w::expr::Access{f.append(w::expr::GlobalRef{1}), index});
  f.body.push_back({w::stmt::Store{target, mixed}});
  f.body.push_back({w::stmt::Return{}});
  m.entry_points.push_back({entry, w::ShaderStage::Compute, {8, 4, 1}, std::move(f)});
  return m;
}

// A fragment entry point: textureSample in uniform control flow, then a switch on a u32 taken
// from the position with two cases and a default, each returning.
inline w::Module fragment_switch_module() {
  w::Module m;
  Types t(m);
  add_resources(m, t, {"unused_a", "unused_b", "tint", "tex", "smp"});
  // Erasing shifts the handles but not the bindings: tint, tex and smp become globals 0, 1 and 2
  // while they keep bindings 2, 3 and 4. The references below use the new handles.
  m.globals.erase(m.globals.begin(), m.globals.begin() + 2);  // a fragment stage may not write storage
  w::Function f;
  f.name = "fragment_main";
  f.arguments.push_back({"pos", t.vec4f, w::Binding(w::BuiltIn::Position)});
  f.result = w::FunctionResult{t.vec4f, w::Binding(w::Location{0})};
  auto half = f.append(f32(0.5f));
  auto coordinate = emit_expression(f, w::expr::Compose{t.vec2f, {half, half}});
  // The emit of this sample has to remain the second statement of the body, after the
  // coordinate's, because a rejection case picks it out as body[1].
  auto sample = emit_expression(f, w::expr::ImageSample{f.append(w::expr::GlobalRef{1}),
                                                        f.append(w::expr::GlobalRef{2}), coordinate, std::nullopt});
  auto x = emit_expression(f, w::expr::AccessIndex{f.append(w::expr::ArgumentRef{0}), 0});
  // Conversion to u32 drops the fraction, so a fragment centred at x = 7.5 selects 7 and returns
  // the tint.
  auto selector = emit_expression(f, w::expr::Convert{x, w::Scalar::U32});
  w::stmt::Switch s{selector, {}};
  s.cases.push_back({0u, {w::Statement{w::stmt::Return{sample}}}});
  w::Block second;
  auto tint = f.append(w::expr::Load{f.append(w::expr::GlobalRef{0})});
  // Only this case uses the load, so its emit is written by hand into the case's own block. The
  // range is half open and holds just the load; the global reference before it needs no emit.
  second.push_back({w::stmt::Emit{tint, tint + 1}});
  second.push_back({w::stmt::Return{tint}});
  s.cases.push_back({7u, std::move(second)});
  s.cases.push_back({std::nullopt, {w::Statement{w::stmt::Return{sample}}}});
  f.body.push_back({std::move(s)});
  m.entry_points.push_back({"fragment_main", w::ShaderStage::Fragment, {0, 0, 0}, std::move(f)});
  return m;
}

// A vertex entry point composing the position from the vertex index.
inline w::Module vertex_module() {
  w::Module m;
  Types t(m);
  w::Function f;
  f.name = "vertex_main";
  f.arguments.push_back({"vid", t.u32, w::Binding(w::BuiltIn::VertexIndex)});
  f.result = w::FunctionResult{t.vec4f, w::Binding(w::BuiltIn::Position)};
  // The argument is handle 0 and this conversion handle 1, a number the wrong-result rejection
  // case relies on. Vertex 5 ends up at (5, 0, 0, 1).
  auto x = emit_expression(f, w::expr::Convert{f.append(w::expr::ArgumentRef{0}), w::Scalar::F32});
  auto zero = f.append(f32(0.0f));
  auto one = f.append(f32(1.0f));
  auto position = emit_expression(f, w::expr::Compose{t.vec4f, {x, zero, zero, one}});
  f.body.push_back({w::stmt::Return{position}});
  m.entry_points.push_back({"vertex_main", w::ShaderStage::Vertex, {0, 0, 0}, std::move(f)});
  return m;
}

// Plain functions: select, floor, abs and sign; the half round trip; vector compositions.
inline w::Module math_module() {
  w::Module m;
  Types t(m);
  {
    w::Function f;
    f.name = "round_away";
    f.arguments.push_back({"x", t.f32, std::nullopt});
    f.result = w::FunctionResult{t.f32, std::nullopt};
    auto x = f.append(w::expr::ArgumentRef{0});
    // Rounds halves away from zero by working on the magnitude and putting the sign back. For x =
    // -2.5, a is 2.5, fl is 2 and r is 0.5, so c holds, s takes u = 3 and the result is -3. For
    // 2.4, r stays below 0.5 and the result is 2.
    auto a = emit_expression(f, w::expr::Math{w::MathFunction::Abs, {x}});
    auto fl = emit_expression(f, w::expr::Math{w::MathFunction::Floor, {a}});
    auto r = emit_expression(f, w::expr::Binary{w::BinaryOp::Subtract, a, fl});
    auto c = emit_expression(f, w::expr::Binary{w::BinaryOp::GreaterEqual, r, f.append(f32(0.5f))});
    auto u = emit_expression(f, w::expr::Binary{w::BinaryOp::Add, fl, f.append(f32(1.0f))});
    auto s = emit_expression(f, w::expr::Select{fl, u, c});
    auto g = emit_expression(f, w::expr::Math{w::MathFunction::Sign, {x}});
    auto out = emit_expression(f, w::expr::Binary{w::BinaryOp::Multiply, g, s});
    f.body.push_back({w::stmt::Return{out}});
    m.functions.push_back(std::move(f));
  }
  {
    w::Function f;
    f.name = "to_half";
    f.arguments.push_back({"x", t.f32, std::nullopt});
    f.result = w::FunctionResult{t.f32, std::nullopt};
    auto pair = emit_expression(f, w::expr::Compose{t.vec2f, {f.append(w::expr::ArgumentRef{0}), f.append(f32(0.0f))}});
    // Packing keeps x in the low 16 bits at half precision, so 0.1 comes back as about 0.09998.
    // This pair is why the module needs the float16_in_float32 capability.
    auto packed = emit_expression(f, w::expr::Math{w::MathFunction::Pack2x16Float, {pair}});
    auto unpacked = emit_expression(f, w::expr::Math{w::MathFunction::Unpack2x16Float, {packed}});
    auto first = emit_expression(f, w::expr::AccessIndex{unpacked, 0});
    f.body.push_back({w::stmt::Return{first}});
    m.functions.push_back(std::move(f));
  }
  {
    w::Function f;
    f.name = "widen";
    f.arguments.push_back({"v", t.vec2f, std::nullopt});
    f.arguments.push_back({"s", t.f32, std::nullopt});
    f.result = w::FunctionResult{t.vec4f, std::nullopt};
    auto v = f.append(w::expr::ArgumentRef{0});
    auto s = f.append(w::expr::ArgumentRef{1});
    auto floored = emit_expression(f, w::expr::Math{w::MathFunction::Floor, {v}});
    // Mixes vectors and scalars as components and reads lanes back. For v = (3.5, 2.5) and s = 4,
    // three is (3, 2, 4) and y is 2; four is (3.5, 2.5, 3, 2), its square has 9 in lane 2, and the
    // result is (2, 9, 4, -2.5).
    auto three = emit_expression(f, w::expr::Compose{t.vec3f, {floored, s}});
    auto y = emit_expression(f, w::expr::AccessIndex{three, 1});
    auto four = emit_expression(f, w::expr::Compose{t.vec4f, {v, floored}});
    auto scaled = emit_expression(f, w::expr::Binary{w::BinaryOp::Multiply, four, four});
    auto lane = emit_expression(f, w::expr::AccessIndex{scaled, 2});
    auto out = emit_expression(f, w::expr::Compose{t.vec4f, {y, lane, s, f.append(f32(-2.5f))}});
    f.body.push_back({w::stmt::Return{out}});
    m.functions.push_back(std::move(f));
  }
  return m;
}

}  // namespace metalair::testing
