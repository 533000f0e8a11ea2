/*
 * Works out which WGSL resource each kernel argument needs and writes the matching JSON metadata.
 * Each argument's declared type name is checked against the parameter type in the module's type
 * table, and the result is a binding that still lacks its number. The collecting step then refuses
 * repeated Metal indices and hands out binding numbers, keeping one entry per argument so that the
 * metadata step can walk arguments and bindings side by side. The first argument that fails ends
 * the whole run with its error.
 */
#include "lower/kernel_bindings.h"

#include <set>
#include <utility>

#include "lower/json_text.h"

namespace metalair {
namespace {

// Yields null for an id past the table, which makes the type checks below fail instead of reading
// out of bounds. classify_air_argument relies on this for arguments without a parameter.
const AirType* type_at(const std::vector<AirType>& types, TypeId id) {
  return id < types.size() ? &types[id] : nullptr;
}

bool is_int(const std::vector<AirType>& types, TypeId id, std::uint64_t bits) {
  const auto* t = type_at(types, id);
  const auto* i = t ? std::get_if<air_type::Int>(t) : nullptr;
  return i && i->bits == bits;
}

bool is_float(const std::vector<AirType>& types, TypeId id, std::uint8_t bits) {
  const auto* t = type_at(types, id);
  const auto* f = t ? std::get_if<air_type::Float>(t) : nullptr;
  return f && f->bits == bits;
}

// A pointer in `space` to the opaque struct `name`.
bool is_opaque_pointer(const std::vector<AirType>& types, TypeId id, std::uint64_t space, std::string_view name) {
  const auto* t = type_at(types, id);
  const auto* p = t ? std::get_if<air_type::Ptr>(t) : nullptr;
  if (!p || p->space != space) return false;
  const auto* pointee = type_at(types, p->pointee);
  const auto* opaque = pointee ? std::get_if<air_type::Opaque>(pointee) : nullptr;
  return opaque && opaque->name == name;
}

// Accepts a buffer only when its declared type name, the pointee type and both records of the
// address space agree. The returned binding number is a placeholder 0 until
// collect_kernel_bindings sets it.
AirOutcome<std::optional<KernelBinding>> classify_buffer(const AirModule& module, const AirArg& arg,
                                                         const air_arg_kind::Buffer& buffer, TypeId param) {
  const auto* type = type_at(module.types, param);
  const auto* pointer = type ? std::get_if<air_type::Ptr>(type) : nullptr;
  if (!pointer) return air_error(format_message("AIR buffer {} is not a pointer", {arg.name}));
  const auto element = buffer_element_kind(arg.type_name);
  if (!element || !buffer_element_matches(module.types, *element, pointer->pointee) ||
      pointer->space != arg.address_space) {
    return air_error(format_message("AIR buffer {} element type {} is unsupported", {arg.name, arg.type_name}));
  }
  // Metal's buffer argument table has 31 slots, so indices 0 to 30 pass.
  if (buffer.location > 30) {
    return air_error(format_message("AIR buffer index {} is out of range", {std::to_string(buffer.location)}));
  }
  // Only the exact access string "read" gives a read-only storage buffer; any other value is
  // treated as read_write.
  if (pointer->space == 1) {
    return std::optional<KernelBinding>(
        KernelBinding{"storage", buffer.location, 0, buffer.access == "read" ? "read" : "read_write"});
  }
  if (pointer->space == 2) {
    // The size must be present and equal one element: 4 bytes for the 32-bit scalars, 16 for
    // float4. A float with size 16 is refused as an array, and so is a buffer with no size. This
    // is why the metadata can name a bare type such as f32 for uniforms.
    const bool one_element = buffer.size && ((*buffer.size == 4 && *element != BufferElement::Float32x4) ||
                                             (*buffer.size == 16 && *element == BufferElement::Float32x4));
    if (!one_element) return air_error(format_message("AIR constant buffer {} arrays are unsupported", {arg.name}));
    return std::optional<KernelBinding>(KernelBinding{"uniform", buffer.location, 0, "read"});
  }
  return air_error(
      format_message("AIR buffer {} address space {} is unsupported", {arg.name, std::to_string(pointer->space)}));
}

// Handles textures and samplers alike: the declared type name and the pointer to the matching
// opaque struct must both fit. Textures are expected in address space 1 and samplers in 2.
AirOutcome<std::optional<KernelBinding>> classify_handle(const AirModule& module, const AirArg& arg, bool texture,
                                                         std::uint64_t location, TypeId param) {
  const std::string_view kind = texture ? "texture" : "sampler";
  const bool named = arg.type_name == (texture ? "texture2d<float, sample>" : "sampler");
  const bool typed =
      is_opaque_pointer(module.types, param, texture ? 1 : 2, texture ? "struct._texture_2d_t" : "struct._sampler_t");
  if (!named || !typed) {
    return air_error(format_message("AIR {} {} type {} is unsupported", {kind, arg.name, arg.type_name}));
  }
  // Textures may use indices 0 to 127 and samplers 0 to 15. Together with the buffer limit this
  // keeps the later narrowing to 32 bits lossless.
  if (location > (texture ? 127u : 15u)) {
    return air_error(format_message("AIR {} index {} is out of range", {kind, std::to_string(location)}));
  }
  return std::optional<KernelBinding>(KernelBinding{std::string(kind), location, 0, texture ? "sample" : ""});
}

}  // namespace

std::optional<BufferElement> buffer_element_kind(std::string_view type_name) {
  // Both signednesses map to one element kind, because the check against the module's type
  // compares only the bit width.
  if (type_name == "int" || type_name == "uint") return BufferElement::Uint32;
  if (type_name == "float") return BufferElement::Float32;
  if (type_name == "float4") return BufferElement::Float32x4;
  return std::nullopt;
}

bool buffer_element_matches(const std::vector<AirType>& types, BufferElement element, TypeId type) {
  switch (element) {
    case BufferElement::Uint32: return is_int(types, type, 32);
    case BufferElement::Float32: return is_float(types, type, 32);
    case BufferElement::Float32x4: {
      const auto* t = type_at(types, type);
      const auto* v = t ? std::get_if<air_type::Vector>(t) : nullptr;
      return v && v->width == 4 && is_float(types, v->element, 32);
    }
  }
  return false;
}

// The index must be below the number of arguments, since it is not checked here. Kinds other than
// buffer, texture and sampler fall through to the thread position check.
AirOutcome<std::optional<KernelBinding>> classify_air_argument(const AirModule& module, std::size_t index) {
  const AirArg& arg = module.args[index];
  // An argument with no parameter gets an id one past the type table, so its lookup yields null
  // and it ends in an ordinary type error.
  const TypeId param = index < module.params.size() ? module.params[index] : TypeId(module.types.size());
  if (const auto* buffer = std::get_if<air_arg_kind::Buffer>(&arg.kind)) {
    return classify_buffer(module, arg, *buffer, param);
  }
  if (const auto* texture = std::get_if<air_arg_kind::Texture>(&arg.kind)) {
    return classify_handle(module, arg, true, texture->location, param);
  }
  if (const auto* sampler = std::get_if<air_arg_kind::Sampler>(&arg.kind)) {
    return classify_handle(module, arg, false, sampler->location, param);
  }
  if (!is_int(module.types, param, 32) || arg.type_name != "uint") {
    return air_error("AIR thread_position_in_grid must be a scalar uint");
  }
  // Success holding an empty optional means the argument is valid but needs no resource, which
  // differs from an error.
  return std::optional<KernelBinding>();
}

// Goes through the arguments in order, so earlier ones get first pick of the binding numbers.
AirOutcome<std::vector<KernelBinding>> collect_kernel_bindings(const AirModule& module) {
  std::set<std::pair<std::string, std::uint64_t>> seen;
  std::set<std::uint32_t> used;
  std::vector<KernelBinding> bindings;
  for (std::size_t i = 0; i < module.args.size(); ++i) {
    auto classified = classify_air_argument(module, i);
    if (!classified.ok()) return classified.take_error();
    if (!classified.value()) {
      // The blank entry keeps positions aligned with module.args; kernel_function_metadata indexes
      // both with the same i.
      bindings.push_back(KernelBinding{});
      continue;
    }
    KernelBinding binding = std::move(*classified.value());
    // Storage and uniform buffers share Metal's buffer indices, so a device buffer and a constant
    // buffer both at index 2 clash, while a texture and a sampler at 2 do not.
    const std::string key = binding.kind == "storage" || binding.kind == "uniform" ? "buffer" : *binding.kind;
    if (!seen.insert({key, binding.location}).second) {
      return air_error(format_message("AIR duplicate {} index {}", {key, std::to_string(binding.location)}));
    }
    // All resources share one WGSL group, so numbers must be unique across kinds. The search
    // starts at the Metal index and moves up to the first free number: buffer 0, texture 0 and
    // buffer 1, in that order, get 0, 1 and 2.
    std::uint32_t n = std::uint32_t(binding.location);  // at most 127 after classification
    while (used.count(n)) ++n;
    used.insert(n);
    binding.binding = n;
    bindings.push_back(std::move(binding));
  }
  return bindings;
}

// Builds two JSON fragments in one pass: the function's entry with its parameters, and the list of
// its resource bindings.
AirOutcome<KernelMetadata> kernel_function_metadata(const AirModule& module,
                                                    std::optional<std::array<std::uint32_t, 3>> workgroup_size) {
  const AirType* ret = module.ret < module.types.size() ? &module.types[module.ret] : nullptr;
  if (!ret || !std::holds_alternative<air_type::Void>(*ret)) return air_error("AIR kernels must return void");
  auto collected = collect_kernel_bindings(module);
  if (!collected.ok()) return collected.take_error();
  const auto& bindings = collected.value();

  std::string parameters;
  std::string binding_entries;
  for (std::size_t i = 0; i < module.args.size(); ++i) {
    const AirArg& arg = module.args[i];
    const KernelBinding& binding = bindings[i];
    // The separator goes in before either branch below, so the early continue cannot leave a
    // missing or stray comma.
    if (!parameters.empty()) parameters += ",";
    // The thread position is listed as a parameter with a null resource and adds nothing to
    // binding_entries.
    if (!binding.kind) {
      parameters += "{\"name\":" + write_json_string(arg.name) + ",\"mslType\":" + write_json_string(arg.type_name) +
                    ",\"wgslType\":\"vec3u\",\"attributes\":[{\"name\":\"thread_position_in_grid\",\"index\":null,"
                    "\"value\":null}],\"resource\":null}";
      continue;
    }
    const std::string& kind = *binding.kind;
    std::string data_type;
    if (kind == "storage") {
      // Classification has already limited the names to float, float4, int and uint, so the last
      // case stands for the two integers.
      data_type = arg.type_name == "float"    ? "array<f32>"
                  : arg.type_name == "float4" ? "array<vec4<f32>>"
                                              : "array<u32>";
    } else if (kind == "uniform") {
      data_type = arg.type_name == "float" ? "f32" : arg.type_name == "float4" ? "vec4<f32>" : "u32";
    } else if (kind == "texture") {
      data_type = "texture_2d<f32>";
    } else {
      data_type = "sampler";
    }
    // The parameter's attribute and resource use Metal's view, where both buffer kinds are
    // "buffer"; the binding entry further down keeps the WGSL kind.
    const std::string resource = kind == "storage" || kind == "uniform" ? "buffer" : kind;
    std::string msl_type = arg.type_name;
    if (const auto* buffer = std::get_if<air_arg_kind::Buffer>(&arg.kind)) {
      // Rebuilds the MSL declaration from the bare element name: a sized constant float becomes
      // "constant float&", and a read-only device one "const device float*".
      if (arg.address_space == 2) {
        msl_type = format_message(buffer->size ? "constant {}&" : "constant {}*", {arg.type_name});
      } else {
        msl_type = format_message(buffer->access == "read" ? "const device {}*" : "device {}*", {arg.type_name});
      }
    }
    const std::string location = std::to_string(binding.location);
    const std::string number = std::to_string(binding.binding);
    // The index fields carry the Metal index and the binding field the assigned number. A texture
    // at index 0 that follows a buffer at 0 is written with index 0 and binding 1.
    parameters += "{\"name\":" + write_json_string(arg.name) + ",\"mslType\":" + write_json_string(msl_type) +
                  ",\"wgslType\":" + write_json_string(data_type) +
                  ",\"attributes\":[{\"name\":" + write_json_string(resource) + ",\"index\":" + location +
                  ",\"value\":null}],\"resource\":{\"kind\":" + write_json_string(resource) + ",\"index\":" + location +
                  ",\"group\":0,\"binding\":" + number + "}}";
    if (!binding_entries.empty()) binding_entries += ",";
    binding_entries += "{\"group\":0,\"binding\":" + number + ",\"type\":" + write_json_string(kind);
    // Access is written for storage buffers only, although the other bindings may carry an access
    // string too.
    if (kind == "storage") binding_entries += ",\"access\":" + write_json_string(binding.access);
    binding_entries += ",\"name\":" + write_json_string(arg.name) + ",\"dataType\":" + write_json_string(data_type) +
                       ",\"visibility\":\"kernel\"}";
  }
  std::string entry = "{\"name\":" + write_json_string(module.name) +
                      ",\"qualifier\":\"kernel\",\"returnType\":\"void\",\"mslReturnType\":\"void\"";
  // Without a given size the key is left out entirely, not written as null.
  if (workgroup_size) {
    entry += ",\"workgroupSize\":[" + std::to_string((*workgroup_size)[0]) + "," +
             std::to_string((*workgroup_size)[1]) + "," + std::to_string((*workgroup_size)[2]) + "]";
  }
  entry += ",\"attributes\":[],\"parameters\":[" + parameters + "]}";
  return KernelMetadata{std::move(entry), std::move(binding_entries)};
}

}  // namespace metalair
