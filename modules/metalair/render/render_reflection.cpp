/*
 * Works out what vertex and fragment functions take from outside and give back, and writes that as
 * JSON metadata. Classifying a single argument is the base step: collecting the binding table,
 * writing function entries and describing bindings all repeat it over the argument list, so they
 * agree on what counts as a resource. The table has to be collected first, because the JSON
 * writers look up their binding numbers in it by function name and argument position. Failures
 * travel as error outcomes, and where refusals are skipped they become stored messages or
 * "unsupported" entries instead.
 */
#include "render/render_reflection.h"

#include "debug_form.h"
#include "decode_module.h"
#include "lower/json_text.h"
#include "lower/kernel_bindings.h"
#include "stitch/stitch_types.h"

namespace metalair {
namespace {

// Gives the metadata root the decoder is asked to read for a library type number. Numbers other
// than 0, 1 and 2 count as visible functions, in step with function_entry, which sends them to the
// stitchable metadata.
const char* root_of(std::uint8_t type) {
  switch (type) {
    case 0: return "air.vertex";
    case 1: return "air.fragment";
    case 2: return "air.kernel";
    default: return "air.visible";
  }
}

// An id past the end of the type table gives false, so a caller may pass module.types.size() to
// stand for a missing parameter.
bool is_int32(const std::vector<AirType>& types, TypeId id) {
  const auto* i = id < types.size() ? std::get_if<air_type::Int>(&types[id]) : nullptr;
  return i && i->bits == 32;
}

// The Metal index is written both in the attribute and in the resource, while the binding is the
// number from the library-wide table. The two differ when the index was already taken.
std::string resource_parameter(const AirArg& arg, const RenderResource& r, std::uint32_t binding) {
  // Only a buffer is spelled as a reference: float4 becomes "constant float4&", while textures and
  // samplers keep their type name.
  const std::string msl = r.kind == "buffer" ? "constant " + arg.type_name + "&" : arg.type_name;
  const std::string index = std::to_string(r.index);
  return "{\"name\":" + write_json_string(arg.name) + ",\"mslType\":" + write_json_string(msl) +
         ",\"wgslType\":" + write_json_string(r.data_type) + ",\"attributes\":[{\"name\":" + write_json_string(r.kind) +
         ",\"index\":" + index + ",\"value\":null}],\"resource\":{\"kind\":" + write_json_string(r.kind) +
         ",\"index\":" + index + ",\"group\":0,\"binding\":" + std::to_string(binding) + "}}";
}

}  // namespace

// Both the vector id and its element id are checked against the table, so a malformed type gives
// false rather than an out-of-range read.
bool is_float4_type(const std::vector<AirType>& types, TypeId type) {
  const auto* v = type < types.size() ? std::get_if<air_type::Vector>(&types[type]) : nullptr;
  if (!v || v->width != 4 || v->element >= types.size()) return false;
  const auto* f = std::get_if<air_type::Float>(&types[v->element]);
  return f && f->bits == 32;
}

// Has three results: a resource, an empty optional for an argument that is no resource, or an
// error for a resource in an unsupported form. The caller must keep k below module.args.size(),
// since the argument is read without a check.
AirOutcome<std::optional<RenderResource>> render_resource_of(const AirModule& module, std::size_t k) {
  const AirArg& arg = module.args[k];
  if (const auto* buffer = std::get_if<air_arg_kind::Buffer>(&arg.kind)) {
    // The one accepted buffer is a read-only float4, four 32-bit floats and so 16 bytes, in
    // address space 2 at a location from 0 to 30.
    if (buffer->access != "read" || buffer->size != std::optional<std::uint64_t>(16) || arg.address_space != 2 ||
        arg.type_name != "float4" || buffer->location > 30) {
      return air_error(format_message("AIR render buffer {} type or address space is unsupported", {arg.name}));
    }
    // The metadata above and the parameter's own type are separate sources, so the pointer is
    // checked too. A missing parameter gets an id one past the type table, which fails the bounds
    // test on the next line.
    const TypeId param = k < module.params.size() ? module.params[k] : TypeId(module.types.size());
    const auto* pointer = param < module.types.size() ? std::get_if<air_type::Ptr>(&module.types[param]) : nullptr;
    if (!pointer || pointer->space != 2 || !is_float4_type(module.types, pointer->pointee)) {
      return air_error("AIR render uniform pointer type differs");
    }
    return std::optional<RenderResource>(RenderResource{"buffer", buffer->location, "vec4f"});
  }
  if (std::holds_alternative<air_arg_kind::Texture>(arg.kind) ||
      std::holds_alternative<air_arg_kind::Sampler>(arg.kind)) {
    auto classified = classify_air_argument(module, k);
    if (!classified.ok()) return classified.take_error();
    // The argument kind already says texture or sampler, so an empty classification is a
    // contradiction and must not pass as "no resource".
    if (!classified.value()) return air_error("AIR render resource is missing");
    const KernelBinding& binding = *classified.value();
    return std::optional<RenderResource>(
        RenderResource{*binding.kind, binding.location, *binding.kind == "texture" ? "texture_2d<f32>" : "sampler"});
  }
  return std::optional<RenderResource>();
}

// A vertex function must have a float4 position as its single output, a fragment function a float4
// render target. With no output or several, all three pointers stay null and the same refusal is
// given.
AirOutcome<RenderStageOutput> render_stage_output(const AirModule& module, bool vertex) {
  const AirStageOutput* output = module.outputs.size() == 1 ? &module.outputs[0] : nullptr;
  const auto* position = output ? std::get_if<air_stage_output::Position>(output) : nullptr;
  const auto* target = output ? std::get_if<air_stage_output::RenderTarget>(output) : nullptr;
  if (vertex ? !(position && position->type_name == "float4") : !(target && target->type_name == "float4")) {
    return air_error("AIR render outputs are unsupported");
  }
  // The position comes back wrapped in a struct with one field, while a fragment colour is the
  // bare vector, so the two stages check the return type differently.
  if (vertex) {
    const auto* s =
        module.ret < module.types.size() ? std::get_if<air_type::Struct>(&module.types[module.ret]) : nullptr;
    if (!s) return air_error("AIR position result must be a struct");
    if (s->elements.size() != 1) return air_error("AIR position result fields are unsupported");
    if (!is_float4_type(module.types, s->elements[0])) {
      return air_error("AIR stage output metadata does not match its LLVM type");
    }
    return RenderStageOutput{
        wgsl::Binding(wgsl::BuiltIn::Position),
        "{\"name\":\"position\",\"index\":null,\"value\":" + write_json_string(position->name) + "}"};
  }
  if (!is_float4_type(module.types, module.ret))
    return air_error("AIR stage output metadata does not match its LLVM type");
  // The render target index is used unchanged as the WGSL location: colour 2 is written to
  // location 2.
  return RenderStageOutput{wgsl::Binding(wgsl::Location{target->index}),
                           "{\"name\":\"color\",\"index\":" + std::to_string(target->index) + ",\"value\":null}"};
}

namespace {

// The resources of one function, each with its Metal index, or the refusal met on the way.
AirOutcome<std::vector<std::pair<std::uint32_t, RenderResource>>> function_resources(const AirModule& module) {
  std::vector<std::pair<std::uint32_t, RenderResource>> resources;
  // Keyed by kind and index together, so buffer 0 and texture 0 may stand side by side while a
  // second buffer 0 is refused.
  std::set<std::pair<std::string, std::uint64_t>> seen;
  for (std::size_t k = 0; k < module.args.size(); ++k) {
    auto resource = render_resource_of(module, k);
    if (!resource.ok()) return resource.take_error();
    if (!resource.value()) continue;
    const RenderResource& r = *resource.value();
    if (!seen.insert({r.kind, r.index}).second) {
      return air_error(format_message("AIR duplicate render {} index {}", {r.kind, std::to_string(r.index)}));
    }
    // The first number is the argument position, which is the key of the binding table; the Metal
    // index stays inside the resource.
    resources.push_back({std::uint32_t(k), r});
  }
  return resources;
}

const char* qualifier_of(std::uint8_t type) {
  switch (type) {
    case 0: return "vertex";
    case 1: return "fragment";
    case 2: return "kernel";
    default: return "";
  }
}

}  // namespace

// Numbers are handed out in library order, then argument order, and are unique over all functions
// in the table. For example, a vertex function with buffer 0 and texture 0 gets 0 and 1, and a
// later fragment function with buffer 1 finds 1 taken and gets 2.
AirOutcome<RenderBindingTable> collect_render_bindings(const AirLibrary& library, bool skip_refused) {
  RenderBindingTable table;
  for (const AirLibraryEntry& entry : library) {
    if (entry.type != 0 && entry.type != 1) continue;
    auto decoded = decode_air_module(entry.bitcode, entry.name, false, root_of(entry.type));
    if (!decoded.ok()) {
      if (!skip_refused) return air_error(decoded.error().message);
      table.refused[entry.name] = decoded.error().message;
      continue;
    }
    const AirModule& module = decoded.value();
    // The whole function is checked before a number is taken, so a refused function leaves no gaps
    // in the used set.
    auto resources = function_resources(module);
    if (!resources.ok()) {
      if (!skip_refused) return resources.take_error();
      table.refused[entry.name] = resources.error().message;
      continue;
    }
    for (const auto& [k, r] : resources.value()) {
      // The search starts at the Metal index, so the binding equals that index whenever it is
      // still free.
      std::uint32_t n = std::uint32_t(r.index);  // at most 127 after the resource checks
      while (table.used.count(n)) ++n;
      table.used.insert(n);
      table.bindings[{module.name, k}] = n;
    }
  }
  return table;
}

// Here k is the argument position, not the Metal index. A pair missing from the table makes at()
// throw, so ask only for resource arguments of functions the table has accepted.
std::uint32_t render_binding_of(const RenderBindingTable& table, const std::string& function, std::uint32_t k) {
  return table.bindings.at({function, k});
}

// Each argument must be a resource or the one builtin its stage supports; anything else refuses
// the function. The output is checked first, which is why the return types below can be fixed
// text.
AirOutcome<std::string> render_function_entry(const AirModule& module, bool vertex, const RenderBindingTable& table) {
  auto output = render_stage_output(module, vertex);
  if (!output.ok()) return output.take_error();
  std::string parameters;
  bool builtin_seen = false;
  for (std::size_t k = 0; k < module.args.size(); ++k) {
    auto resource = render_resource_of(module, k);
    if (!resource.ok()) return resource.take_error();
    const AirArg& arg = module.args[k];
    if (!parameters.empty()) parameters += ",";
    if (resource.value()) {
      parameters += resource_parameter(arg, *resource.value(), render_binding_of(table, module.name, std::uint32_t(k)));
      continue;
    }
    // A vertex function may take its vertex id as a uint, a fragment function its position as a
    // float4. Metadata name and real parameter type must both match.
    const TypeId param = k < module.params.size() ? module.params[k] : TypeId(module.types.size());
    const bool builtin = vertex ? std::holds_alternative<air_arg_kind::VertexId>(arg.kind) && arg.type_name == "uint" &&
                                      is_int32(module.types, param)
                                : std::holds_alternative<air_arg_kind::Position>(arg.kind) &&
                                      arg.type_name == "float4" && is_float4_type(module.types, param);
    if (!builtin) {
      return air_error(format_message("AIR render argument {} ({}) is unsupported", {arg.name, debug_form(arg.kind)}));
    }
    // Each stage accepts a single kind of builtin, so a second one can only be a repeat of the
    // first.
    if (builtin_seen) return air_error("AIR duplicate render builtin input is unsupported");
    builtin_seen = true;
    parameters += "{\"name\":" + write_json_string(arg.name) +
                  (vertex ? ",\"mslType\":\"uint\",\"wgslType\":\"u32\",\"attributes\":[{\"name\":\"vertex_id\","
                          : ",\"mslType\":\"float4\",\"wgslType\":\"vec4f\",\"attributes\":[{\"name\":\"position\",") +
                  "\"index\":null,\"value\":null}],\"resource\":null}";
  }
  std::string entry = "{\"name\":" + write_json_string(module.name) +
                      ",\"qualifier\":" + (vertex ? "\"vertex\"" : "\"fragment\"") +
                      ",\"returnType\":\"vec4f\",\"mslReturnType\":\"float4\",\"attributes\":[" +
                      output.value().attribute + "],\"parameters\":[" + parameters + "]";
  // Only a vertex function gets this annotation, because render_stage_output has already refused a
  // fragment function with a position output.
  if (module.outputs.size() == 1) {
    if (const auto* position = std::get_if<air_stage_output::Position>(&module.outputs[0])) {
      entry += ",\"annotations\":[{\"key\":\"position\",\"value\":" + write_json_string(position->name) + "}]";
    }
  }
  return entry + "}";
}

// Gives one JSON object for each resource argument, in argument order, and passes over the
// builtins. A buffer is reported as "uniform"; textures and samplers keep their kind.
AirOutcome<std::vector<std::string>> describe_render_bindings(const AirModule& module, bool vertex,
                                                              const RenderBindingTable& table) {
  std::vector<std::string> entries;
  for (std::size_t k = 0; k < module.args.size(); ++k) {
    auto resource = render_resource_of(module, k);
    if (!resource.ok()) return resource.take_error();
    if (!resource.value()) continue;
    const RenderResource& r = *resource.value();
    entries.push_back(
        "{\"group\":0,\"binding\":" + std::to_string(render_binding_of(table, module.name, std::uint32_t(k))) +
        ",\"type\":" + write_json_string(r.kind == "buffer" ? "uniform" : r.kind) +
        ",\"name\":" + write_json_string(module.args[k].name) + ",\"dataType\":" + write_json_string(r.data_type) +
        ",\"visibility\":" + (vertex ? "\"vertex\"" : "\"fragment\"") + "}");
  }
  return entries;
}

namespace {

// Decodes the bitcode afresh, since the binding table keeps only numbers and refusals, and then
// picks the metadata writer by library type.
AirOutcome<std::string> function_entry(const AirLibraryEntry& entry, const RenderBindingTable& table) {
  auto decoded = decode_air_module(entry.bitcode, entry.name, false, root_of(entry.type));
  if (!decoded.ok()) return air_error(decoded.error().message);
  if (entry.type == 0 || entry.type == 1) return render_function_entry(decoded.value(), entry.type == 0, table);
  if (entry.type == 2) {
    auto kernel = kernel_function_metadata(decoded.value(), std::nullopt);
    if (!kernel.ok()) return kernel.take_error();
    return std::move(kernel.value().function_entry);
  }
  return stitchable_function_metadata(decoded.value());
}

// What describe mode can still say of a function it cannot read: its name, its kind and why.
std::string refused_function_entry(const AirLibraryEntry& entry, const std::string& refusal) {
  // These strings carry their own JSON quotes and are spliced in as they are. A kernel is known to
  // return void; for the rest the return type stays blank.
  const char* returned = entry.type == 2 ? "\"void\"" : "\"\"";
  return "{\"name\":" + write_json_string(entry.name) +
         ",\"qualifier\":" + write_json_string(qualifier_of(entry.type)) + ",\"returnType\":" + returned +
         ",\"mslReturnType\":" + returned +
         ",\"attributes\":[],\"parameters\":[],\"annotations\":[{\"key\":\"unsupported\",\"value\":" +
         write_json_string(refusal) + "}]}";
}

}  // namespace

AirOutcome<std::string> describe_library_functions(const AirLibrary& library, const RenderBindingTable& table,
                                                   bool skip_refused) {
  std::string joined;
  for (const AirLibraryEntry& entry : library) {
    // A function the table passed over has no binding numbers to write its entry with.
    const auto refused = table.refused.find(entry.name);
    // A stored refusal is turned back into an error without decoding again. Writing the entry of
    // such a function would make the binding lookup throw.
    auto written = refused == table.refused.end() ? function_entry(entry, table) : air_error(refused->second);
    if (!written.ok() && !skip_refused) return written.take_error();
    if (!joined.empty()) joined += ",";
    joined += written.ok() ? written.value() : refused_function_entry(entry, written.error().message);
  }
  return joined;
}

}  // namespace metalair
