// Function records: overloads, attributes, parameters with their entry-point
// or helper roles, and the registration of entry points and passes.
#include "msl_lowering.h"
#include "msl_type_names.h"

#include <cctype>
#include <cstdlib>
#include <cstring>

namespace {

// entry_param_role looks up a parameter's attribute name in these rows; a match is recorded as a
// MslBuiltinInput and also sets the parameter's WGSL type. Two attribute names may share one
// builtin, as vertex_id and vertex_index do.
struct BuiltinRow {
  const char* attribute;
  // A name with two leading underscores marks a value that has to be computed rather than read
  // from a builtin. WGSL forbids identifiers with that prefix, so such a marker can't clash with a
  // real name.
  const char* wgsl_builtin;
  // This type replaces the one written in the source. For `uint2 gid [[thread_position_in_grid]]`
  // the parameter's WGSL type becomes vec3u, while the msl_type of the builtin input keeps uint2,
  // so both widths stay known.
  const char* wgsl_type;
  // Set on the SIMD-group rows. Matching one turns on uses_subgroups for the whole program, not
  // just for the function that has the parameter.
  bool subgroups;
};

// "threads_per_threadgroup" is the workgroup size, which WGSL has as no
// builtin: the emitter spells it from the entry point's workgroup size.
// "threads_per_grid" is the number of workgroups times that size.
constexpr BuiltinRow kBuiltins[] = {
    {"thread_position_in_grid", "global_invocation_id", "vec3u", false},
    {"thread_position_in_threadgroup", "local_invocation_id", "vec3u", false},
    {"thread_index_in_threadgroup", "local_invocation_index", "u32", false},
    {"threadgroup_position_in_grid", "workgroup_id", "vec3u", false},
    {"threads_per_threadgroup", "__workgroup_size", "vec3u", false},
    {"threadgroups_per_grid", "num_workgroups", "vec3u", false},
    {"threads_per_grid", "__threads_per_grid", "vec3u", false},
    {"threads_per_simdgroup", "subgroup_size", "u32", true},
    {"simdgroup_size", "subgroup_size", "u32", true},
    {"thread_index_in_simdgroup", "subgroup_invocation_id", "u32", true},
    {"simdgroup_index_in_threadgroup", "__derived_simdgroup_index", "u32", true},
    {"vertex_id", "vertex_index", "u32", false},
    {"vertex_index", "vertex_index", "u32", false},
    {"instance_id", "instance_index", "u32", false},
    {"instance_index", "instance_index", "u32", false},
    {"position", "position", "vec4f", false},
    {"front_facing", "front_facing", "bool", false},
    {"sample_id", "sample_index", "u32", false},
    {"sample_mask", "sample_mask", "u32", false},
};

struct UnsupportedBuiltin {
  const char* attribute;
  const char* message;
};

// These names appear neither in kBuiltins nor among the stage_in, buffer, texture and sampler
// branches, so after the error is reported entry_param_role gives such a parameter no role. Struct
// members are checked against the same rows through msl_unsupported_builtin_message.
constexpr UnsupportedBuiltin kUnsupportedBuiltins[] = {
    {"base_vertex", "[[base_vertex]] has no WGSL equivalent — WebGPU exposes no firstVertex value to the shader"},
    {"base_instance", "[[base_instance]] has no WGSL equivalent — WebGPU exposes no firstInstance value to the shader"},
    {"stencil", "[[stencil]] has no WGSL equivalent — WebGPU has no shader-side stencil output"},
    {"barycentric_coord",
     "[[barycentric_coord]] has no WGSL equivalent — barycentric coordinates need a "
     "Chrome-extension WebGPU build"},
    {"coherent", "[[coherent]] / [[memory_coherence]] have no WGSL equivalent — WebGPU memory coherence is implicit"},
    {"memory_coherence",
     "[[coherent]] / [[memory_coherence]] have no WGSL equivalent — WebGPU memory coherence is implicit"},
    {"point_coord",
     "[[point_coord]] has no WGSL equivalent — WebGPU draws points one pixel wide, so a fragment has no "
     "point coordinate; draw a quad and pass its coordinate as a [[user]] member"},
};

// MslTypeRef::address_space holds a keyword number, the same one that build_declaration_text hands
// to msl_keyword_text. These two values must follow that numbering, or buffers lose their address
// space text and helper pointers are refused.
constexpr int32_t kDeviceAddressSpace = 4;
constexpr int32_t kConstantAddressSpace = 5;

bool same(const char* a, const char* b) { return std::strcmp(a, b) == 0; }

// Helpers get the empty string. msl_lower_declarations tells entry points from helpers by testing
// for it.
const char* stage_text(int32_t stage) {
  switch (stage) {
    case MSL_STAGE_VERTEX: return "vertex";
    case MSL_STAGE_FRAGMENT: return "fragment";
    case MSL_STAGE_KERNEL: return "kernel";
    default: return "";
  }
}

// Makes an overload's WGSL name from the source name and its by-value parameter types:
// `mix2(float2, int)` becomes mix2_float2_int. It reads helper_params, so those must be filled
// first. It starts from msl_name and not from the current wgsl_name, so a second call gives the
// same result.
void build_overload_name(MslFunction* function) {
  char name[128];
  MSL_SET_TEXT(name, "%s", function->msl_name);
  size_t length = std::strlen(name);
  for (int32_t i = 0; i < function->helper_param_count; ++i) {
    const char* type = function->helper_params[i].msl_type;
    if (length < sizeof name - 1) name[length++] = '_';
    for (const char* c = type; *c && length < sizeof name - 1; ++c) {
      // Only letters and digits are kept, because a qualified type such as `metal::float2` has
      // characters that an identifier can't hold; it adds metalfloat2. The length tests here and
      // above keep one byte free for the terminator.
      if (std::isalnum(static_cast<unsigned char>(*c))) name[length++] = *c;
    }
  }
  name[length] = '\0';
  MSL_SET_TEXT(function->wgsl_name, "%s", name);
}

// Appends with truncation: text that doesn't fit is cut and the buffer stays terminated. `out`
// must already hold a terminated string and capacity must be at least 1, since the test subtracts
// one from an unsigned value.
void append_piece(char* out, size_t capacity, const char* piece) {
  size_t used = std::strlen(out);
  if (used >= capacity - 1) return;
  std::snprintf(out + used, capacity - used, "%s", piece);
}

void build_declaration_text(const MslTypeRef& type, char* out, size_t capacity) {
  // append_piece finds the end of the text with strlen, so the buffer has to start out as an empty
  // string.
  out[0] = '\0';
  if (type.is_const) append_piece(out, capacity, "const ");
  if (type.address_space) {
    append_piece(out, capacity, msl_keyword_text(type.address_space));
    append_piece(out, capacity, " ");
  }
  append_piece(out, capacity, type.name);
  // The angle brackets hold up to three parts, and a comma is written only when an earlier part is
  // present. Argument float with access write gives `<float, access::write>`; access alone gives
  // `<access::write>`.
  if (type.template_argument[0] || type.access[0] || type.texel_format[0]) {
    append_piece(out, capacity, "<");
    append_piece(out, capacity, type.template_argument);
    if (type.access[0]) {
      if (type.template_argument[0]) append_piece(out, capacity, ", ");
      append_piece(out, capacity, "access::");
      append_piece(out, capacity, type.access);
    }
    if (type.texel_format[0]) {
      if (type.template_argument[0] || type.access[0]) append_piece(out, capacity, ", ");
      append_piece(out, capacity, type.texel_format);
    }
    append_piece(out, capacity, ">");
  }
  if (type.pointer) append_piece(out, capacity, "*");
  if (type.reference) append_piece(out, capacity, "&");
  if (type.array) {
    char size[48];
    // A size that was written as a name is kept as that name, so the text reads like the source
    // even when the length is also known as a number.
    if (type.array_size_name[0]) MSL_SET_TEXT(size, "[%s]", type.array_size_name);
    else MSL_SET_TEXT(size, "[%d]", type.array_length);
    append_piece(out, capacity, size);
  }
}

void param_wgsl_type(const MslTypeRef& type, char* out, size_t capacity) {
  // Storage textures come first because their WGSL type depends on more than the type name; on
  // success the callee has already written `out`.
  if (msl_storage_texture_type(type, out, capacity)) return;
  if (type.array && type.array_length > 0)
    std::snprintf(out, capacity, "array<%s, %d>", msl_resolve_type_name(type.name), type.array_length);
  else std::snprintf(out, capacity, "%s", msl_resolve_type_name(type.name));
}

// An attribute without a number counts as index 0. binding_floor applies the same default when it
// looks for the highest index in use, and the two must agree.
int32_t source_index_of(const MslAttribute* attribute) {
  return attribute && attribute->has_integer ? attribute->integer : 0;
}

// Gives an entry-point parameter its role from its first attribute, or from msl_implicit_resource
// when it has none; with neither, the parameter keeps its defaults. `param` is null once the
// function is past its parameter limit. The function and program records are still updated then,
// so each write through `param` is guarded.
void entry_param_role(MslProgram* program, MslFunction* function, const MslNode* node, MslParam* param) {
  const MslAttribute* role = node->attributes;
  int32_t implicit_source = 0;
  const char* implicit = msl_implicit_resource(node, &implicit_source);
  if (!role && !implicit) return;
  const char* name = role ? role->name : implicit;
  // Noted before the table lookup, which returns on a match. register_stage later reads
  // uses_vertex_index to decide whether the vertex entry needs nothing but the index.
  if (same(name, "vertex_id") || same(name, "vertex_index")) function->uses_vertex_index = 1;
  if (same(name, "instance_id") || same(name, "instance_index")) function->uses_instance_index = 1;
  if (const char* message = msl_unsupported_builtin_message(name)) msl_lowering_error(program, message);
  for (const auto& row : kBuiltins) {
    if (!same(row.attribute, name)) continue;
    if (row.subgroups) program->uses_subgroups = 1;
    if (function->builtin_input_count < kMslMaxBuiltinInputs) {
      MslBuiltinInput& input = function->builtin_inputs[function->builtin_input_count++];
      MSL_SET_TEXT(input.param_name, "%s", node->name);
      MSL_SET_TEXT(input.wgsl_builtin, "%s", row.wgsl_builtin);
      MSL_SET_TEXT(input.wgsl_type, "%s", row.wgsl_type);
      MSL_SET_TEXT(input.msl_type, "%s", node->type.name);
    }
    if (param) MSL_SET_TEXT(param->wgsl_type, "%s", row.wgsl_type);
    return;
  }
  int32_t source = role ? source_index_of(role) : implicit_source;
  if (same(name, "stage_in")) {
    function->has_stage_input = 1;
    MSL_SET_TEXT(function->stage_input_name, "%s", node->name);
    MSL_SET_TEXT(function->stage_input_type, "%s", node->type.name);
    if (param) MSL_SET_TEXT(param->wgsl_type, "%s", node->type.name);
  } else if (same(name, "buffer")) {
    // Stays -1 when the buffer limit is hit, so that the parameter is still marked as a buffer but
    // shows no assigned binding.
    int32_t binding = -1;
    if (function->buffer_count < kMslMaxFunctionBuffers) {
      MslBufferParam& buffer = function->buffers[function->buffer_count++];
      buffer.source_index = source;
      MSL_SET_TEXT(buffer.name, "%s", node->name);
      MSL_SET_TEXT(buffer.msl_type, "%s", node->type.name);
      const char* space = node->type.address_space == kConstantAddressSpace ? "constant"
                          : node->type.address_space == kDeviceAddressSpace ? "device"
                                                                            : "";
      MSL_SET_TEXT(buffer.address_space, "%s", space);
      binding = msl_assign_buffer_binding(program, node, source, function->stage);
    } else {
      msl_lowering_error(program, "buffer parameter limit exceeded");
    }
    if (param) {
      MSL_SET_TEXT(param->resource_kind, "buffer");
      param->source_index = source;
      param->group = 0;
      param->binding = binding;
      // Overwrites the type that param_wgsl_type stored earlier, because a buffer parameter's WGSL
      // type is worked out from the whole node and not from the type name alone.
      msl_buffer_param_wgsl_type(node, param->wgsl_type, sizeof param->wgsl_type);
    }
  } else if (same(name, "texture")) {
    int32_t binding = -1;
    if (function->texture_count < kMslMaxFunctionTextures) {
      MslTextureParam& texture = function->textures[function->texture_count++];
      texture.source_index = source;
      MSL_SET_TEXT(texture.name, "%s", node->name);
      MSL_SET_TEXT(texture.msl_type, "%s", node->type.name);
      binding = msl_assign_texture_binding(program, node, source);
    } else {
      msl_lowering_error(program, "texture parameter limit exceeded");
    }
    if (param) {
      MSL_SET_TEXT(param->resource_kind, "texture");
      param->source_index = source;
      param->group = 0;
      param->binding = binding;
      // The texture's WGSL type is read back from the program's binding records, so this has to
      // follow msl_assign_texture_binding. Both number and name must match; without a match the
      // type set by param_wgsl_type stays.
      for (int32_t i = 0; i < program->texture_binding_count; ++i) {
        const MslTextureBinding& record = program->texture_bindings[i];
        if (record.binding == binding && same(record.name, node->name))
          MSL_SET_TEXT(param->wgsl_type, "%s", record.wgsl_type);
      }
    }
  } else if (same(name, "sampler")) {
    int32_t binding = msl_assign_sampler_binding(program, node, source);
    if (param) {
      MSL_SET_TEXT(param->resource_kind, "sampler");
      param->source_index = source;
      param->group = 0;
      param->binding = binding;
      for (int32_t i = 0; i < program->texture_binding_count; ++i) {
        const MslTextureBinding& record = program->texture_bindings[i];
        if (record.binding == binding && same(record.name, node->name)) MSL_SET_TEXT(param->wgsl_type, "sampler");
      }
    }
  }
}

// One row for each element type that a helper's pointer parameter may have. Sizes are in bytes per
// component, and width is the number of components.
struct PointerElement {
  const char* spelling;
  int32_t component_size;
  // Differs from component_size for uchar and the half types, whose elements are held in WGSL as
  // 4-byte components.
  int32_t wgsl_component_size;
  int32_t width;
};

constexpr PointerElement kPointerElements[] = {
    {"uchar", 1, 1, 1},  {"float", 4, 4, 1}, {"float2", 4, 4, 2}, {"float3", 4, 4, 3},
    {"float4", 4, 4, 4}, {"half", 2, 4, 1},  {"half2", 2, 4, 2},  {"half3", 2, 4, 3},
    {"half4", 2, 4, 4},  {"int", 4, 4, 1},   {"uint", 4, 4, 1},
};

// Turns a helper's pointer parameter into a storage buffer binding of its own and links the two by
// binding number and name. `param` must not be null. Each refusal returns before anything is
// changed, so the parameter then keeps its -1 markers and no binding number is used up.
void pointer_formal(MslProgram* program, int32_t function_index, int32_t param_index, const MslNode* node,
                    MslParam* param) {
  int32_t space = node->type.address_space;
  if (space != kDeviceAddressSpace && space != kConstantAddressSpace) {
    msl_lowering_error(program, "helper pointer requires device or constant address space");
    return;
  }
  const PointerElement* element = nullptr;
  for (const auto& row : kPointerElements) {
    if (same(row.spelling, node->type.name)) element = &row;
  }
  if (!element) {
    msl_lowering_error(program, "unsupported helper pointer element type");
    return;
  }
  if (program->buffer_binding_count >= kMslMaxBufferBindings) {
    msl_lowering_error(program, "pointer formal exceeds storage binding limit");
    return;
  }
  MslBufferBinding& binding = program->buffer_bindings[program->buffer_binding_count++];
  binding.group = 0;
  // next_binding starts above the highest index used in the source, so this number can't meet one
  // that an entry point asked for.
  binding.binding = program->next_binding++;
  binding.source_index = 0;
  MSL_SET_TEXT(binding.address_space, "storage");
  binding.read_only = 1;
  // Function and parameter index together make the name unique: parameter 1 of function 2 gives
  // _tarvo_pointer_2_1.
  MSL_SET_TEXT(binding.name, "_tarvo_pointer_%d_%d", function_index, param_index);
  const char* element_type = same(element->spelling, "uchar") ? "u32" : msl_resolve_type_name(element->spelling);
  MSL_SET_TEXT(binding.wgsl_type, "array<%s>", element_type);
  MSL_SET_TEXT(binding.stage, "all");
  // Three-component vectors take the room of four in arrays, in Metal and in WGSL alike. For half3
  // this gives a WGSL stride of 4 * 4 = 16 bytes and a source stride of 2 * 4 = 8; for float3 both
  // are 16.
  int32_t width = element->width == 3 ? 4 : element->width;
  param->is_pointer_formal = 1;
  param->group = 0;
  // A helper parameter has no resource index in the source, so its position in the parameter list
  // is stored instead.
  param->source_index = param_index;
  param->binding = binding.binding;
  MSL_SET_TEXT(param->resource_kind, "buffer");
  MSL_SET_TEXT(param->binding_name, "%s", binding.name);
  MSL_SET_TEXT(param->wgsl_type, "%s", binding.wgsl_type);
  param->element_stride = element->wgsl_component_size * width;
  param->source_element_stride = element->component_size * width;
}

// Sorts a helper parameter into one of three kinds: a SwiftUI layer, a plain value or a pointer.
// Only values go into helper_params, so layers and pointers add nothing to an overload name and
// their position there can differ from the one in params.
void helper_param_role(MslProgram* program, MslFunction* function, int32_t function_index, int32_t param_index,
                       const MslNode* node, MslParam* param) {
  if (same(node->type.name, "SwiftUI::Layer")) {
    if (function->has_layer_formal) msl_lowering_error(program, "multiple layer formals are unsupported");
    function->has_layer_formal = 1;
    if (param) {
      // The empty WGSL type and the flag together mark a parameter that is not passed as an
      // ordinary value.
      param->wgsl_type[0] = '\0';
      param->is_layer_formal = 1;
    }
    return;
  }
  if (!node->type.pointer) {
    // The error doesn't end the work: the parameter is still recorded as a value, so lowering can
    // go on and report further errors.
    if (node->type.reference) msl_lowering_error(program, "helper reference parameters are unsupported");
    if (function->helper_param_count < kMslMaxHelperParams) {
      MslHelperParam& helper = function->helper_params[function->helper_param_count++];
      MSL_SET_TEXT(helper.name, "%s", node->name);
      MSL_SET_TEXT(helper.msl_type, "%s", node->type.name);
      param_wgsl_type(node->type, helper.wgsl_type, sizeof helper.wgsl_type);
      helper.default_value = msl_lower_expressions(program, node->default_value);
    }
    return;
  }
  // pointer_formal writes through `param` without a test, so it is skipped for parameters past the
  // limit, which were already reported.
  if (param) pointer_formal(program, function_index, param_index, node, param);
}

// Accepts a name made of the prefix and a number, with anything after the digits ignored:
// fs_pass2_blur gives 2, while fs_pass and fs_pass_blur are refused and leave `number` untouched.
bool scans_as_pass(const char* name, const char* prefix, int32_t* number) {
  size_t length = std::strlen(prefix);
  if (std::strncmp(name, prefix, length) != 0) return false;
  const char* rest = name + length;
  // The digit is checked first because strtol returns 0 when it finds none, which would look just
  // like pass 0.
  const char* digits = (*rest == '+' || *rest == '-') ? rest + 1 : rest;
  if (!std::isdigit(static_cast<unsigned char>(*digits))) return false;
  *number = static_cast<int32_t>(std::strtol(rest, nullptr, 10));
  return true;
}

// Files an entry point under its role in the program. For kernels, unnumbered fragments and vertex
// functions outside the vs_pass group, a later function replaces an earlier one. Helpers have an
// empty stage and match no branch.
void register_stage(MslProgram* program, const MslFunction* function) {
  if (same(function->stage, "kernel")) {
    MSL_SET_TEXT(program->compute_entry, "%s", function->wgsl_name);
  } else if (same(function->stage, "fragment")) {
    int32_t number = 0;
    if (scans_as_pass(function->wgsl_name, "fs_pass", &number) ||
        scans_as_pass(function->wgsl_name, "fragment_pass", &number)) {
      if (program->pass_count < kMslMaxPassEntries) {
        MslPassEntry& pass = program->passes[program->pass_count++];
        MSL_SET_TEXT(pass.function_name, "%s", function->wgsl_name);
        MSL_SET_TEXT(pass.label, "pass%d", number);
        pass.pass_number = number;
      }
    } else {
      MSL_SET_TEXT(program->fragment_entry, "%s", function->wgsl_name);
    }
  } else if (same(function->stage, "vertex")) {
    // The vertex functions of numbered passes must not replace the main vertex entry, nor set the
    // program's vertex input flags.
    if (std::strncmp(function->wgsl_name, "vs_pass", 7) == 0) return;
    MSL_SET_TEXT(program->vertex_entry, "%s", function->wgsl_name);
    // A stage_in parameter means that vertices come from a buffer, which later triggers
    // derive_vertex_layout. Without one, a function that uses the vertex index and no buffer
    // parameter can be drawn from the index alone.
    if (function->has_stage_input) program->uses_vertex_buffer = 1;
    else if (function->uses_vertex_index && function->buffer_count == 0) program->vertex_index_only = 1;
  }
}

// Copies the attributes in source order and picks out those with a meaning for the function. Past
// the limit only the copying stops: workgroup size, early tests and annotations are still read,
// and the error is reported once.
void record_attributes(MslProgram* program, MslFunction* function, const MslNode* declaration) {
  MslAttribute* last = nullptr;
  bool over_limit_reported = false;
  for (const MslAttribute* attribute = declaration->attributes; attribute; attribute = attribute->next) {
    if (function->attribute_count < kMslMaxFunctionAttributes) {
      MslAttribute* copy = msl_copy_attribute(program, attribute);
      if (copy) {
        // Appending at the tail keeps the source order; a failed copy is left out of both the list
        // and the count.
        if (last) last->next = copy;
        else function->attributes = copy;
        last = copy;
        ++function->attribute_count;
      }
    } else if (!over_limit_reported) {
      msl_lowering_error(program, "function exceeds the compiler's 64-attribute metadata limit");
      over_limit_reported = true;
    }
    if ((same(attribute->name, "max_total_threads_per_threadgroup") ||
         same(attribute->name, "required_threads_per_threadgroup")) &&
        attribute->has_integer) {
      function->workgroup_size[0] = attribute->integer;
      function->workgroup_size[1] = 1;
      function->workgroup_size[2] = 1;
    } else if (same(attribute->name, "early_fragment_tests")) {
      function->early_fragment_tests = 1;
    } else if (attribute->has_string) {
      if (function->annotation_count < kMslMaxAnnotations) {
        MslAnnotation& annotation = function->annotations[function->annotation_count++];
        MSL_SET_TEXT(annotation.name, "%s", attribute->name);
        MSL_SET_TEXT(annotation.argument, "%s", attribute->string);
      } else {
        msl_lowering_error(program, "function exceeds the compiler's 8 string-annotation metadata limit");
      }
    }
  }
}

}  // namespace

// Returns null for an attribute that isn't refused, which includes names that no table knows.
const char* msl_unsupported_builtin_message(const char* attribute) {
  for (const auto& row : kUnsupportedBuiltins) {
    if (same(row.attribute, attribute)) return row.message;
  }
  return nullptr;
}

// Records one function, or just the template when the declaration is one. The order matters:
// attributes need the default workgroup size in place, register_stage needs the parameter roles,
// and the overload name needs the helper parameters.
void msl_lower_declarations(MslProgram* program, const MslNode* declaration) {
  if (program->function_count >= kMslMaxFunctions) {
    msl_lowering_error(program, "function count exceeds compiler limit");
    return;
  }
  // A template has no concrete types yet, so it takes no function slot; only its parameters and a
  // way back to its declaration are kept.
  if (declaration->template_flag) {
    if (program->template_count < kMslMaxTemplates) {
      MslTemplate& record = program->templates[program->template_count++];
      MSL_SET_TEXT(record.name, "%s", declaration->name);
      record.parameter_count = declaration->template_count;
      std::memcpy(record.parameter_names, declaration->template_names, sizeof record.parameter_names);
      std::memcpy(record.value_flags, declaration->template_value_flags, sizeof record.value_flags);
      // This points into the parsed tree, which therefore has to outlive the template record.
      record.declaration = declaration;
    }
    return;
  }
  bool overload = false;
  for (int32_t i = 0; i < program->function_count; ++i) {
    MslFunction& earlier = program->functions[i];
    if (!same(earlier.msl_name, declaration->name)) continue;
    overload = true;
    // The first function of a name keeps its plain name until a second one turns up, and is
    // renamed here. Later helpers are renamed at the end of this function, so the search can stop
    // at the first match.
    if (same(earlier.wgsl_name, earlier.msl_name)) build_overload_name(&earlier);
    break;
  }
  int32_t function_index = program->function_count++;
  MslFunction* function = &program->functions[function_index];
  *function = MslFunction{};
  function->line = declaration->line;
  MSL_SET_TEXT(function->msl_name, "%s", declaration->name);
  MSL_SET_TEXT(function->wgsl_name, "%s", declaration->name);
  MSL_SET_TEXT(function->stage, "%s", stage_text(declaration->stage));
  MSL_SET_TEXT(function->return_msl_type, "%s", declaration->type.name);
  MSL_SET_TEXT(function->return_wgsl_type, "%s", msl_resolve_type_name(declaration->type.name));
  msl_register_half_matrix_quantizer(program, declaration->type.name);
  if (declaration->type.pointer || declaration->type.reference)
    msl_lowering_error(program, "pointer and reference return types are unsupported");
  // Default for a function without a size attribute. It must come before record_attributes, which
  // overwrites it.
  function->workgroup_size[0] = 64;
  function->workgroup_size[1] = 1;
  function->workgroup_size[2] = 1;
  record_attributes(program, function, declaration);

  bool entry_point = function->stage[0] != '\0';
  int32_t param_index = 0;
  for (const MslNode* node = declaration->first_child; node; node = node->next_sibling) {
    // The children also include the function's body block, which is skipped and doesn't count
    // towards param_index.
    if (node->kind != MSL_NODE_PARAMETER) continue;
    // A parameter's refusal is told at its own line; a declaration may span several.
    MslLineScope at_parameter(program, node->line);
    MslParam* param = nullptr;
    if (function->param_count < kMslMaxParams) {
      param = &function->params[function->param_count++];
      // -1 means that no resource is attached. Roles that bind a buffer, texture or sampler
      // replace all three values.
      param->source_index = -1;
      param->group = -1;
      param->binding = -1;
      param->line = node->line;
      MSL_SET_TEXT(param->name, "%s", node->name);
      build_declaration_text(node->type, param->declaration, sizeof param->declaration);
      MSL_SET_TEXT(param->msl_type, "%s", node->type.name);
      param_wgsl_type(node->type, param->wgsl_type, sizeof param->wgsl_type);
      MslAttribute* last = nullptr;
      for (const MslAttribute* attribute = node->attributes; attribute; attribute = attribute->next) {
        MslAttribute* copy = msl_copy_attribute(program, attribute);
        // Stopping here leaves a shorter but well-formed list whose length still equals
        // attribute_count.
        if (!copy) break;
        if (last) last->next = copy;
        else param->attributes = copy;
        last = copy;
        ++param->attribute_count;
      }
    } else {
      msl_lowering_error(program, "function exceeds the compiler's 16-parameter metadata limit");
    }
    msl_register_half_matrix_quantizer(program, node->type.name);
    if (const char* message = msl_texture_unsupported_message(&node->type)) msl_lowering_error(program, message);
    if (entry_point) entry_param_role(program, function, node, param);
    else helper_param_role(program, function, function_index, param_index, node, param);
    // Counts parameters past the limit too, so the index is the true position in the source.
    ++param_index;
  }
  register_stage(program, function);
  // Has to wait until helper_params is complete. Entry points keep their source name, under which
  // register_stage has just filed them.
  if (overload && !entry_point) build_overload_name(function);
}
