// Hand-built decoded modules of render stage functions, to reach the render lowering with
// exactly the instructions a case needs, and the WGSL it gives.
#pragma once

#include <array>
#include <cstring>
#include <string>

#include "lower/shader_finish.h"
#include "render/render_pipeline.h"

namespace metalair::testing {

// Type ids of RenderModule's table.
enum RenderTypes : TypeId {
  kI32,
  kF32,
  kFloat4,
  kOut,
  kI64,
  kFloat2,
  kUniformPtr,
  kTexturePtr,
  kSamplerPtr,
  kTextureT,
  kSamplerT,
  kSampleResult,
  kI8,
  kI1,
  kInt2,
  kSampleFn,
  kTypeCount
};

struct RenderModule {
  AirModule m;

  // A vertex function named v, its first value the vertex id argument vid, returning {float4}.
  static RenderModule vertex() {
    RenderModule r;
    r.m.name = "v";
    r.m.types = {air_type::Int{32},
                 air_type::Float{32},
                 air_type::Vector{kF32, 4},
                 air_type::Struct{false, {kFloat4}},
                 air_type::Int{64},
                 air_type::Vector{kF32, 2},
                 air_type::Ptr{kFloat4, 2},
                 air_type::Ptr{kTextureT, 1},
                 air_type::Ptr{kSamplerT, 2},
                 air_type::Opaque{"struct._texture_2d_t"},
                 air_type::Opaque{"struct._sampler_t"},
                 air_type::Struct{false, {kFloat4, kI8}},
                 air_type::Int{8},
                 air_type::Int{1},
                 air_type::Vector{kI32, 2},
                 air_type::Func{kSampleResult, {kTexturePtr, kSamplerPtr, kFloat2, kI1, kInt2, kI1, kF32, kF32, kI32}}};
    r.m.ret = kOut;
    r.m.outputs = {air_stage_output::Position{"float4", "pos"}};
    r.arg(kI32, AirArg{air_arg_kind::VertexId{}, 0, "uint", "vid"});
    return r;
  }

  // A fragment function named f with the position argument p, writing render target 0.
  static RenderModule fragment() {
    RenderModule r = vertex();
    r.m.name = "f";
    r.m.ret = kFloat4;
    r.m.outputs = {air_stage_output::RenderTarget{0, "float4"}};
    r.m.args.clear();
    r.m.params.clear();
    r.m.values.clear();
    r.arg(kFloat4, AirArg{air_arg_kind::Position{}, 0, "float4", "p"});
    return r;
  }

  ValueId arg(TypeId param, AirArg a) {
    m.params.push_back(param);
    m.args.push_back(std::move(a));
    return value(air_value::Arg{std::uint32_t(m.args.size() - 1)});
  }
  ValueId value(AirValue v) {
    m.values.push_back(std::move(v));
    return ValueId(m.values.size() - 1);
  }
  ValueId i32(std::int64_t v) { return value(air_value::Int{kI32, v}); }
  ValueId float4(std::array<float, 4> lanes) {
    air_value::Data data{kFloat4, {}};
    for (float f : lanes) {
      std::uint32_t bits;
      std::memcpy(&bits, &f, 4);
      data.elements.push_back(bits);
    }
    return value(data);
  }
  // {float4} holding the given float4 constant.
  ValueId out(std::array<float, 4> lanes) {
    const ValueId v = float4(lanes);
    return value(air_value::Aggregate{kOut, {v}});
  }
  void label() { add(air_inst::Label{labels_++}); }
  void add(AirInst inst) { m.insts.push_back(std::move(inst)); }
  // An instruction with a result: its value id.
  ValueId yield(AirInst inst) {
    m.insts.push_back(std::move(inst));
    return value(air_value::Inst{std::uint32_t(m.insts.size() - 1)});
  }

 private:
  BlockIndex labels_ = 0;
};

struct RenderRun {
  bool ok = false;
  std::string error;
  std::uint32_t lowerings = 0;
  std::string wgsl;
};

inline RenderRun run_render_stage(const AirModule& module, bool vertex, const RenderBindingTable& table = {}) {
  wgsl::Module shader;
  auto used = lower_render_stage(module, vertex, table, shader);
  if (!used.ok()) return RenderRun{false, used.error().message, 0, {}};
  auto text = finish_shader_module(shader, {}, "invalid: ", "unwritable: ");
  if (!text.ok()) return RenderRun{false, text.error().message, used.value(), {}};
  return RenderRun{true, {}, used.value(), text.value()};
}

}  // namespace metalair::testing
