// Render pipelines: a vertex and a fragment function of one library as one WGSL text with two
// entry points, and their ShaderMetadata.
#include "render/render_pipeline.h"

#include "decode_module.h"
#include "lower/json_text.h"
#include "lower/shader_finish.h"
#include "lowering.h"
#include "render/render_body.h"

namespace metalair {
namespace {

namespace w = wgsl;

// Declares argument k: a resource becomes a global in group 0, the stage builtin an argument.
AirOutcome<RenderValue> lower_render_argument(const AirModule& module, std::uint32_t k, bool vertex,
                                              const RenderBindingTable& table, w::Module& shader, w::Function& function,
                                              w::TypeHandle vec4) {
  const AirArg& arg = module.args[k];
  // An argument without a parameter type gets an id one past the type table, which matches no type
  // in later lookups.
  const TypeId param = k < module.params.size() ? module.params[k] : TypeId(module.types.size());
  auto resource = render_resource_of(module, k);
  if (!resource.ok()) return resource.take_error();
  if (const auto& r = resource.value()) {
    // Handle is the address space for textures and samplers; the buffer case below switches it to
    // Uniform. The type is filled in there by kind as well.
    w::GlobalVariable global{
        arg.name, w::AddressSpace::Handle, w::StorageAccess::Read, 0, render_binding_of(table, module.name, k), 0};
    if (r->kind == "texture") {
      global.type = shader.add_type(w::type::Texture2dFloat{});
    } else if (r->kind == "sampler") {
      global.type = shader.add_type(w::type::Sampler{});
    } else if (r->kind == "buffer") {
      global.type = vec4;
      global.space = w::AddressSpace::Uniform;
    } else {
      return air_error("AIR render resource kind is unsupported");
    }
    const w::GlobalHandle handle = shader.add_global(std::move(global));
    // The two value kinds keep the uses apart: a load in the body accepts only UniformBuffer, and
    // sampling accepts only Handle.
    if (r->kind == "buffer") return RenderValue{render_value::UniformBuffer{handle}, param};
    return RenderValue{render_value::Handle{handle}, param};
  }
  // Counts the stage arguments alone, so it can differ from k: with a texture as argument 0 and
  // the position as argument 1, the position gets index 0.
  const auto index = std::uint32_t(function.arguments.size());
  if (vertex) {
    function.arguments.push_back(w::FunctionArgument{arg.name, shader.add_type(w::type::ScalarType{w::Scalar::U32}),
                                                     w::Binding(w::BuiltIn::VertexIndex)});
    return RenderValue{render_value::Lanes{{function.append(w::expr::ArgumentRef{index})}}, param};
  }
  function.arguments.push_back(w::FunctionArgument{arg.name, vec4, w::Binding(w::BuiltIn::Position)});
  const w::ExprHandle position = function.append(w::expr::ArgumentRef{index});
  std::vector<RenderLane> lanes;
  // The position is split into lanes because the body lowering works on lanes. This happens before
  // lower_render_body adds its statements, so the components are there when the body uses them.
  for (std::uint32_t i = 0; i < 4; ++i) lanes.push_back(emit_expression(function, w::expr::AccessIndex{position, i}));
  return RenderValue{render_value::Lanes{std::move(lanes)}, param};
}

}  // namespace

// Adds one entry point to the shader and returns how many block lowerings it took. The order
// matters: the value table must hold the lowered arguments before the body is lowered. A failure
// can leave types and globals of this stage in the shader, so the caller has to give up the
// module, as lower_render_pipeline does.
AirOutcome<std::uint32_t> lower_render_stage(const AirModule& module, bool vertex, const RenderBindingTable& table,
                                             w::Module& shader) {
  auto entry = render_function_entry(module, vertex, table);
  if (!entry.ok()) return entry.take_error();
  auto output = render_stage_output(module, vertex);
  if (!output.ok()) return output.take_error();
  const w::TypeHandle vec4 = shader.add_type(w::type::VectorType{w::Scalar::F32, 4});
  w::Function function;
  function.name = module.name;
  function.result = w::FunctionResult{vec4, output.value().result_binding};
  RenderFunctionState state{module, shader, function, vertex, vec4, {}, {}, kRenderExpansionBudget};
  state.inst_slots.resize(module.insts.size());
  RenderValueTable values(module.values.size());
  // One pass over the values both records which value id names each instruction and lowers the
  // arguments. Globals and stage arguments are thus declared in the order of their value ids.
  // Entries for other kinds of values stay empty.
  for (std::size_t id = 0; id < module.values.size(); ++id) {
    if (const auto* inst = std::get_if<air_value::Inst>(&module.values[id])) {
      if (inst->index < state.inst_slots.size()) state.inst_slots[inst->index] = ValueId(id);
    } else if (const auto* arg = std::get_if<air_value::Arg>(&module.values[id])) {
      if (arg->index >= module.args.size()) return air_error("AIR value reference is out of range");
      auto value = lower_render_argument(module, arg->index, vertex, table, shader, function, vec4);
      if (!value.ok()) return value.take_error();
      values[id] = std::move(value.value());
    }
  }
  if (auto failure = lower_render_body(state, std::move(values))) return *failure;
  const std::uint32_t used = kRenderExpansionBudget - state.expansion_budget;
  // state refers to function, so it is moved only now that the body is complete and the budget has
  // been read.
  shader.entry_points.push_back(w::EntryPoint{
      module.name, vertex ? w::ShaderStage::Vertex : w::ShaderStage::Fragment, {0, 0, 0}, std::move(function)});
  return used;
}

// Both stages go into one shader and share one binding table, collected over all library entries.
// The binding descriptions follow the same order, vertex before fragment. The first failure ends
// the translation, and no partial text is returned.
AirOutcome<AirTranslation> lower_render_pipeline(std::span<const std::uint8_t> library, std::string_view vertex_name,
                                                 std::string_view fragment_name) {
  auto parsed = parse_metal_library(library);
  if (!parsed.ok()) return parsed.take_error();
  const AirLibrary& entries = parsed.value();
  auto table = collect_render_bindings(entries);
  if (!table.ok()) return table.take_error();
  w::Module shader;
  std::string bindings;
  // What one stage expects of its library entry: the name to look up, the entry type it must have
  // and the root name given to the decoder.
  struct Stage {
    std::string_view name;
    bool vertex;
    std::uint8_t type;
    const char* root;
  };
  for (const Stage& stage :
       {Stage{vertex_name, true, 0, "air.vertex"}, Stage{fragment_name, false, 1, "air.fragment"}}) {
    const AirLibraryEntry* found = nullptr;
    // The first entry with the name decides; if its type is wrong, the search does not go on to a
    // later one.
    for (const AirLibraryEntry& entry : entries) {
      if (entry.name == stage.name) {
        found = &entry;
        break;
      }
    }
    if (!found) return air_error(format_message("Metal function {} is missing", {stage.name}));
    if (found->type != stage.type) {
      return air_error(
          format_message("AIR function {} is not a {}", {stage.name, stage.vertex ? "vertex" : "fragment"}));
    }
    auto decoded = decode_air_module(found->bitcode, stage.name, true, stage.root);
    if (!decoded.ok()) return decoded.take_error();
    auto lowered = lower_render_stage(decoded.value(), stage.vertex, table.value(), shader);
    if (!lowered.ok()) return lowered.take_error();
    auto described = describe_render_bindings(decoded.value(), stage.vertex, table.value());
    if (!described.ok()) return described.take_error();
    for (const std::string& text : described.value()) bindings += (bindings.empty() ? "" : ",") + text;
  }
  // Runs after the loop because the module needs both entry points before it is turned into text.
  auto wgsl = finish_shader_module(shader, {},
                                   "AIR render lowering produced invalid WGSL: ", "AIR render WGSL output failed: ");
  if (!wgsl.ok()) return wgsl.take_error();
  auto functions = describe_library_functions(entries, table.value());
  if (!functions.ok()) return functions.take_error();
  // The two names are written as JSON strings here, while functions and bindings already are
  // comma-separated JSON text and go in as they stand.
  std::string document = "{\"version\":4,\"shader\":{\"vertexEntry\":" + write_json_string(vertex_name) +
                         ",\"fragmentEntry\":" + write_json_string(fragment_name) +
                         ",\"computeEntry\":null},\"functions\":[" + functions.value() + "],\"bindings\":[" + bindings +
                         "]}";
  return AirTranslation{std::move(wgsl.value()), std::move(document)};
}

}  // namespace metalair
