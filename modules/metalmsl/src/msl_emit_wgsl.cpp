// The WGSL module layout: header and enables, aliases, structs, bindings,
// module-scope values, support functions, the sampling emulation and the
// functions with their entry-point interfaces and prologues.
#include "msl_emit_wgsl.h"
#include "msl_emit_code.h"
#include "msl_inline_samplers.h"
#include "msl_lowering.h"
#include "msl_type_names.h"

#include <cstdio>
#include <cstring>

namespace {

bool same(const char* a, const char* b) { return std::strcmp(a, b) == 0; }

struct BuiltinName {
  const char* metal;
  const char* wgsl;
};

constexpr BuiltinName kMemberBuiltins[] = {
    {"position", "position"},
    {"vertex_id", "vertex_index"},
    {"instance_id", "instance_index"},
    {"front_facing", "front_facing"},
    {"sample_id", "sample_index"},
    {"thread_position_in_grid", "global_invocation_id"},
    {"depth", "frag_depth"},
    {"sample_mask", "sample_mask"},
    {"clip_distance", "clip_distances"},
};

// Names without a row pass through unchanged, so an attribute spelled alike in both languages
// needs no entry.
const char* member_builtin(const char* metal) {
  for (const auto& row : kMemberBuiltins) {
    if (same(row.metal, metal)) return row.wgsl;
  }
  return metal;
}

bool is_stage_io(const MslProgram* program, const MslStruct& record) { return msl_struct_is_stage_io(program, record); }

// Three-component vectors take 16 bytes in Metal's memory layout, four more than WGSL gives them.
bool is_padded_vector(const char* wgsl) {
  // Both WGSL spellings are covered, the short aliases and the template form.
  return same(wgsl, "vec3f") || same(wgsl, "vec3i") || same(wgsl, "vec3u") || std::strncmp(wgsl, "vec3<", 5) == 0;
}

// Only stage interface structs are examined, because emit_struct prints @builtin attributes for
// those alone. A member with that attribute makes the module need the clip_distances extension.
bool uses_clip_distances(const MslProgram* program) {
  for (int32_t s = 0; s < program->struct_count; ++s) {
    const MslStruct& record = program->structs[s];
    if (!is_stage_io(program, record)) continue;
    for (int32_t m = 0; m < record.member_count; ++m) {
      if (same(record.members[m].builtin, "clip_distance")) return true;
    }
  }
  return false;
}

// Tells a struct result, whose members carry their own attributes, from a plain one that needs an
// attribute on the return type.
bool is_struct_name(const MslProgram* program, const char* name) {
  for (int32_t i = 0; i < program->struct_count; ++i) {
    if (same(program->structs[i].name, name)) return true;
  }
  return false;
}

bool is_identifier_char(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
}

// Any f16 type or literal anywhere in the text (support texts and call
// expansions included) needs the extension, so the finished text is scanned
// rather than each producer remembering to say so.
bool text_uses_f16(const char* text) {
  static constexpr const char* kHalfTypes[] = {"f16",     "vec2h",   "vec3h",   "vec4h",   "mat2x2h",
                                               "mat2x3h", "mat2x4h", "mat3x2h", "mat3x3h", "mat3x4h",
                                               "mat4x2h", "mat4x3h", "mat4x4h"};
  const char* p = text;
  while (*p) {
    // Line comments are skipped, so a type name mentioned in one does not enable the extension.
    if (p[0] == '/' && p[1] == '/') {
      while (*p && *p != '\n') ++p;
      continue;
    }
    if (!is_identifier_char(*p)) {
      ++p;
      continue;
    }
    const char* start = p;
    while (is_identifier_char(*p) || ((*start >= '0' && *start <= '9') && *p == '.')) ++p;
    size_t length = static_cast<size_t>(p - start);
    // A number may contain points, so 1.5h is one token. In 1e+5h the sign splits it into 1e and
    // 5h, and the second part still ends in h.
    if (*start >= '0' && *start <= '9') {
      // A number: a trailing h makes it an f16 literal (hex digits never end in h).
      if (p[-1] == 'h') return true;
      continue;
    }
    for (const char* name : kHalfTypes) {
      if (std::strlen(name) == length && std::strncmp(start, name, length) == 0) return true;
    }
  }
  return false;
}

// WGSL requires flat interpolation for integer values passed between stages.
bool is_integer_type(const char* wgsl) {
  static constexpr const char* kIntegers[] = {"i32",       "u32",       "vec2i",     "vec3i",     "vec4i",
                                              "vec2u",     "vec3u",     "vec4u",     "vec2<i32>", "vec3<i32>",
                                              "vec4<i32>", "vec2<u32>", "vec3<u32>", "vec4<u32>"};
  for (const char* name : kIntegers) {
    if (same(wgsl, name)) return true;
  }
  return false;
}

// Writes one struct in one of two forms. Stage interface structs get location, built-in and
// interpolation attributes; others get storage types and padding that reproduce Metal's memory
// layout.
void emit_struct(MslCodeEmitter* e, const MslStruct& record) {
  MslTextBuffer* out = e->out;
  msl_line_mark(e->lines, out, record.line);
  bool io = is_stage_io(e->program, record);
  msl_buffer_appendf(out, "struct %s {\n", record.name);
  out->indent = 1;
  if (record.member_count == 0) {
    // WGSL structs need a member; an empty Metal struct carries no value to lose.
    msl_buffer_indent(out);
    msl_buffer_append(out, "_msl_empty: u32,\n");
  }
  for (int32_t m = 0; m < record.member_count; ++m) {
    const MslMember& member = record.members[m];
    msl_buffer_indent(out);
    if (io) {
      if (member.builtin[0]) msl_buffer_appendf(out, "@builtin(%s) ", member_builtin(member.builtin));
      else if (member.location >= 0) msl_buffer_appendf(out, "@location(%d) ", member.location);
      // Integers are forced to flat whatever interpolation the member names. Built-in members get
      // no interpolation, as WGSL allows that attribute only with a location.
      if (!member.builtin[0] && is_integer_type(member.wgsl_type)) msl_buffer_append(out, "@interpolate(flat) ");
      else if (!member.builtin[0] && member.interpolation[0])
        msl_buffer_appendf(out, "@interpolate(%s) ", member.interpolation);
      if (member.invariant && same(member.builtin, "position")) msl_buffer_append(out, "@invariant ");
    }
    // Outside the stage interface members take Metal's offsets and sizes, so that the bytes a
    // host lays out for Metal mean the same here.
    char packed[32];
    // The type may be redirected to one of the two local buffers, so both have to stay alive until
    // the member's line is printed at the end of the loop body.
    const char* type = member.wgsl_type;
    char packed_array[64];
    // Packed types are replaced by their storage form. Arrays of them are rebuilt around that
    // form, because the member's own WGSL type describes the unpacked one.
    if (!io && msl_packed_storage_type(member.msl_type, packed, sizeof packed)) {
      if (member.array_length > 0) {
        std::snprintf(packed_array, sizeof packed_array, "array<%s, %d>", packed, member.array_length);
        type = packed_array;
      } else {
        type = packed;
      }
    } else if (!io && member.array_length == 0 && is_padded_vector(member.wgsl_type)) {
      msl_buffer_append(out, "@size(16) ");
    }
    msl_wgsl_safe_name(out, member.name);
    msl_buffer_appendf(out, ": %s,\n", type);
  }
  out->indent = 0;
  msl_buffer_append(out, "};\n");
}

// Prints the module-scope values. A function constant becomes an override with its index as the
// id, so the host can set it when the pipeline is created; the others become const, workgroup or
// private variables.
void emit_globals(MslCodeEmitter* e) {
  const MslProgram* program = e->program;
  MslTextBuffer* out = e->out;
  for (int32_t i = 0; i < program->global_count; ++i) {
    const MslGlobal& global = program->globals[i];
    msl_line_mark(e->lines, out, global.line);
    if (global.has_function_constant) {
      msl_buffer_appendf(out, "@id(%d) override ", global.function_constant_index);
      msl_wgsl_safe_name(out, global.name);
      msl_buffer_appendf(out, ": %s", global.wgsl_type);
    } else {
      msl_buffer_append(out, global.is_constant      ? "const "
                             : global.is_threadgroup ? "var<workgroup> "
                                                     : "var<private> ");
      msl_wgsl_safe_name(out, global.name);
      msl_buffer_append(out, ": ");
      if (global.is_array) msl_buffer_appendf(out, "array<%s, %d>", global.wgsl_type, global.array_length);
      else msl_buffer_append(out, global.wgsl_type);
    }
    if (global.initializer) {
      msl_buffer_append(out, " = ");
      msl_emit_expression(e, global.initializer);
    }
    msl_buffer_append(out, ";\n");
  }
  // Copies of the subgroup builtins that support texts read; entry points fill them.
  if (program->uses_subgroups) {
    msl_buffer_append(out, "var<private> subgroup_invocation_id: u32;\n");
    msl_buffer_append(out, "var<private> subgroup_size: u32;\n");
  }
  if (program->global_count > 0 || program->uses_subgroups) msl_buffer_newline(out);
}

// Writes software bilinear filtering for the inline samplers that ask for it: one shared
// conversion function, then an address function and a sampling function per sampler. The loop
// index becomes part of their names, and calls are printed with that same index, so the sampler
// list must not be reordered between lowering and printing.
void emit_emulation(MslTextBuffer* out, const MslProgram* program) {
  bool any = false;
  for (int32_t i = 0; i < program->inline_sampler_count; ++i)
    any = any || msl_is_emulated_sampler(program->inline_samplers[i]);
  if (!any) return;
  // Divides an integer n by 255 * 16 with correct rounding. The shift moves n's top bit to bit 31
  // and steps back once above 255 * 2^24, so the quotient fits the 24 bits that an f32 holds
  // exactly. The final factor is 2^(-4 - shift). For n = 4080 the shift is 20, the quotient 2^24
  // and the factor 2^-24, which gives 1.0. Zero returns early because it has no leading bit.
  msl_buffer_append(out,
                    "fn _msl_unorm8_filtered(value: f32) -> f32 {\n"
                    "  let n = u32(value);\n"
                    "  if (n == 0u) { return 0.0; }\n"
                    "  var shift = 31u - firstLeadingBit(n);\n"
                    "  var numerator = n << shift;\n"
                    "  if (numerator > 4278190080u) {\n"
                    "    shift -= 1u;\n"
                    "    numerator = n << shift;\n"
                    "  }\n"
                    "  let quotient = numerator / 255u;\n"
                    "  let remainder = numerator % 255u;\n"
                    "  let rounded = quotient + select(0u, 1u, remainder >= 128u);\n"
                    "  return f32(rounded) * bitcast<f32>((123u - shift) << 23u);\n"
                    "}\n");
  for (int32_t i = 0; i < program->inline_sampler_count; ++i) {
    const MslInlineSampler& sampler = program->inline_samplers[i];
    if (!msl_is_emulated_sampler(sampler)) continue;
    msl_buffer_appendf(out, "fn _msl_address_%d(point: vec2i, size: vec2i) -> vec2i {\n", i);
    // Each row pairs a coordinate with the address mode for that axis, so the two axes can wrap
    // differently.
    const char* axes[2][2] = {{"x", sampler.address_u}, {"y", sampler.address_v}};
    for (auto& axis : axes) {
      const char* a = axis[0];
      // WGSL's remainder keeps the sign of the left operand, so the size is added and the
      // remainder taken again. With size 4, point -1 gives -1, then 3, then 3.
      if (same(axis[1], "repeat")) {
        // Mirroring folds a period of twice the size. With size 4, point 4 gives min(4, 3) = 3,
        // and point -1 wraps to 7 and gives min(7, 0) = 0.
        msl_buffer_appendf(out, "  let %s = ((point.%s %% size.%s) + size.%s) %% size.%s;\n", a, a, a, a, a);
      } else if (same(axis[1], "mirror-repeat")) {
        msl_buffer_appendf(out, "  let period_%s = size.%s * 2;\n", a, a);
        msl_buffer_appendf(out, "  let index_%s = ((point.%s %% period_%s) + period_%s) %% period_%s;\n", a, a, a, a,
                           a);
        msl_buffer_appendf(out, "  let %s = min(index_%s, period_%s - 1 - index_%s);\n", a, a, a, a);
      } else {
        // Any other mode name clamps to the edge: with size 4, point -1 gives 0 and point 4 gives
        // 3.
        msl_buffer_appendf(out, "  let %s = clamp(point.%s, 0, size.%s - 1);\n", a, a, a);
      }
    }
    msl_buffer_append(out, "  return vec2i(x, y);\n}\n");
    msl_buffer_appendf(out,
                       "fn _msl_sample_linear_%d(image: texture_2d<f32>, state: sampler, uv: vec2f, level: f32, "
                       "format: u32) -> vec4f {\n",
                       i);
    // Any format other than 1 goes to the hardware sampler. Otherwise texel centres lie at half
    // positions: at size 4, uv 0.5 gives 2 - 0.5 = 1.5, so base is 1 and the weight 0.5. Weights
    // are rounded to 1/256 steps; a fraction of 0.3 becomes 77/256.
    msl_buffer_append(out,
                      "  if (format != 1u) { return textureSampleLevel(image, state, uv, level); }\n"
                      "  let size = vec2i(textureDimensions(image, 0));\n"
                      "  let at = uv * vec2f(size) - vec2f(0.5);\n"
                      "  let base = vec2i(floor(at));\n"
                      "  let weight = floor(fract(at) * 256.0 + vec2f(0.5)) / 256.0;\n");
    // The four neighbours of the 2 by 2 footprint. Their offsets are added before addressing, so a
    // neighbour beyond the edge wraps or clamps by itself.
    const char* loads[4][2] = {{"a", "vec2i(0,0)"}, {"b", "vec2i(1,0)"}, {"c", "vec2i(0,1)"}, {"d", "vec2i(1,1)"}};
    // Texels are read from level 0 and scaled back to whole numbers from 0 to 255, which removes
    // the rounding of the division by 255 before they are blended.
    for (auto& load : loads)
      msl_buffer_appendf(out, "  let %s = round(textureLoad(image, _msl_address_%d(base + %s, size), 0) * 255.0);\n",
                         load[0], i, load[1]);
    // Blends along x and then along y, and rounds to sixteenths. That factor of 16 is the one the
    // conversion function divides out again together with 255.
    msl_buffer_append(out,
                      "  let top = mix(a, b, weight.x);\n"
                      "  let bottom = mix(c, d, weight.x);\n"
                      "  let filtered = mix(top, bottom, weight.y);\n"
                      "  let fixed = floor(filtered * 16.0 + vec4f(0.5));\n"
                      "  return vec4f(_msl_unorm8_filtered(fixed.x), _msl_unorm8_filtered(fixed.y), "
                      "_msl_unorm8_filtered(fixed.z), _msl_unorm8_filtered(fixed.w));\n"
                      "}\n\n");
  }
}

// Matches by prefix, so sampler_comparison and every texture_ type are included. WGSL cannot hold
// such handles in a local variable, so they are passed and used directly instead of being copied.
bool is_resource_type(const char* wgsl_type) {
  return std::strncmp(wgsl_type, "texture_", 8) == 0 || std::strncmp(wgsl_type, "sampler", 7) == 0;
}

// Where an entry point finds one subgroup builtin for the module-scope copy.
struct SubgroupSource {
  char name[160];
  bool declared;
};

void separator(MslTextBuffer* out, bool* first) {
  if (!*first) msl_buffer_append(out, ", ");
  *first = false;
}

// Where an entry point's grid size in threads reads the number of workgroups from: its own
// threadgroups_per_grid parameter when it has one (returns true), else "_msl_workgroups".
bool workgroup_count_source(const MslFunction& function, char* out, size_t capacity) {
  for (int32_t i = 0; i < function.builtin_input_count; ++i) {
    const MslBuiltinInput& input = function.builtin_inputs[i];
    if (!same(input.wgsl_builtin, "num_workgroups")) continue;
    // This must spell the parameter exactly as emit_entry_parameters declares it. A uint2
    // parameter named groups is declared as groups_bi, and that full vec3u is what the grid size
    // multiplies.
    std::snprintf(out, capacity, "%s%s%s", msl_is_wgsl_reserved_word(input.param_name) ? "_msl_" : "", input.param_name,
                  same(input.msl_type, "uint3") ? "" : "_bi");
    return true;
  }
  std::snprintf(out, capacity, "_msl_workgroups");
  return false;
}

int32_t first_grid_size(const MslFunction& function) {
  for (int32_t i = 0; i < function.builtin_input_count; ++i) {
    if (same(function.builtin_inputs[i].wgsl_builtin, "__threads_per_grid")) return i;
  }
  return -1;
}

// Prints the entry point's parameter list and records in lane and size which names hold the
// subgroup values. emit_prologue reads those names afterwards, so it has to run second with the
// same two records.
void emit_entry_parameters(MslCodeEmitter* e, const MslFunction& function, SubgroupSource* lane, SubgroupSource* size) {
  MslTextBuffer* out = e->out;
  bool first = true;
  if (function.has_stage_input) {
    separator(out, &first);
    msl_buffer_appendf(out, "_msl_stage_in: %s", function.stage_input_type);
  }
  bool any_builtin_param = false;
  for (int32_t i = 0; i < function.builtin_input_count; ++i) {
    const MslBuiltinInput& input = function.builtin_inputs[i];
    // The workgroup size is a compile-time constant, so it needs no input; the prologue declares
    // it as a let.
    if (same(input.wgsl_builtin, "__workgroup_size")) continue;
    // One num_workgroups input serves every grid-size parameter: the entry point's own
    // threadgroups_per_grid when it has one, else one declared for the first of them.
    char workgroups[176];
    if (same(input.wgsl_builtin, "__threads_per_grid") &&
        (workgroup_count_source(function, workgroups, sizeof workgroups) || first_grid_size(function) != i))
      continue;
    any_builtin_param = true;
    separator(out, &first);
    // This value has no input of its own here: it is derived as the local invocation index divided
    // by the subgroup size. Both are requested, unless an earlier parameter already supplies the
    // size. The loop index in the names lets the prologue find them again.
    if (same(input.wgsl_builtin, "__derived_simdgroup_index")) {
      if (size->declared) {
        msl_buffer_appendf(out, "@builtin(local_invocation_index) _msl_lii_%d: u32", i);
      } else {
        msl_buffer_appendf(
            out, "@builtin(local_invocation_index) _msl_lii_%d: u32, @builtin(subgroup_size) _msl_sgs_%d: u32", i, i);
        std::snprintf(size->name, sizeof size->name, "_msl_sgs_%d", i);
        size->declared = true;
      }
      continue;
    }
    if (same(input.wgsl_builtin, "__threads_per_grid")) {
      msl_buffer_appendf(out, "@builtin(num_workgroups) %s: vec3u", workgroups);
      continue;
    }
    char safe[160];
    std::snprintf(safe, sizeof safe, "%s%s", msl_is_wgsl_reserved_word(input.param_name) ? "_msl_" : "",
                  input.param_name);
    // Metal accepts uint2 or uint where WGSL gives only vec3u. A uint2 named gid is declared as
    // gid_bi: vec3u, and the prologue then defines gid from gid_bi.xy, so the body can keep using
    // the original name.
    if (same(input.wgsl_type, "vec3u") && !same(input.msl_type, "uint3"))
      msl_buffer_appendf(out, "@builtin(%s) %s_bi: %s", input.wgsl_builtin, safe, input.wgsl_type);
    else msl_buffer_appendf(out, "@builtin(%s) %s: %s", input.wgsl_builtin, safe, input.wgsl_type);
    if (same(input.wgsl_builtin, "subgroup_invocation_id")) {
      std::snprintf(lane->name, sizeof lane->name, "%s", safe);
      lane->declared = true;
    }
    if (same(input.wgsl_builtin, "subgroup_size")) {
      std::snprintf(size->name, sizeof size->name, "%s", safe);
      size->declared = true;
    }
  }
  if (same(function.stage, "kernel") && !any_builtin_param) {
    separator(out, &first);
    msl_buffer_append(out, "@builtin(global_invocation_id) gid: vec3u");
  }
  // Support functions read the module-scope copies, so each non-vertex entry point of such a
  // program must receive both values even if it does not name them itself. Vertex functions are
  // excluded because WGSL has no subgroup inputs in that stage.
  if (e->program->uses_subgroups && !same(function.stage, "vertex")) {
    if (!lane->declared) {
      separator(out, &first);
      msl_buffer_append(out, "@builtin(subgroup_invocation_id) _msl_subgroup_invocation_id: u32");
      std::snprintf(lane->name, sizeof lane->name, "_msl_subgroup_invocation_id");
      lane->declared = true;
    }
    if (!size->declared) {
      separator(out, &first);
      msl_buffer_append(out, "@builtin(subgroup_size) _msl_subgroup_size: u32");
      std::snprintf(size->name, sizeof size->name, "_msl_subgroup_size");
      size->declared = true;
    }
  }
}

// Pointer and layer formals produce no WGSL parameter here, and the prologue skips the same ones.
// Resources keep their own name, while other values arrive as _msl_input_ names and are copied
// into a variable of the original name.
void emit_helper_parameters(MslCodeEmitter* e, const MslFunction& function) {
  MslTextBuffer* out = e->out;
  bool first = true;
  for (int32_t i = 0; i < function.param_count; ++i) {
    const MslParam& param = function.params[i];
    if (param.is_pointer_formal || param.is_layer_formal) continue;
    separator(out, &first);
    if (is_resource_type(param.wgsl_type)) {
      msl_wgsl_safe_name(out, param.name);
      msl_buffer_appendf(out, ": %s", param.wgsl_type);
      // The format value directly follows its texture, matching the order in which emit_arguments
      // prints the pair at a call.
      if (param.needs_format_identity) msl_buffer_appendf(out, ", _msl_format_%s: u32", param.name);
    } else {
      msl_buffer_appendf(out, "_msl_input_%s: %s", param.name, param.wgsl_type);
    }
  }
}

// Declares the names that the body expects but the parameter list could not provide in that form.
// It must come before the body, and its names have to match those chosen by the two parameter
// printers.
void emit_prologue(MslCodeEmitter* e, const MslFunction& function, bool entry, const SubgroupSource& lane,
                   const SubgroupSource& size) {
  MslTextBuffer* out = e->out;
  for (int32_t i = 0; i < function.builtin_input_count; ++i) {
    const MslBuiltinInput& input = function.builtin_inputs[i];
    if (same(input.wgsl_builtin, "__derived_simdgroup_index")) {
      msl_buffer_indent(out);
      msl_buffer_append(out, "let ");
      msl_wgsl_safe_name(out, input.param_name);
      // Local invocation 37 with a subgroup size of 16 belongs to subgroup 37 / 16 = 2.
      msl_buffer_appendf(out, ": u32 = _msl_lii_%d / %s;\n", i, size.name);
      continue;
    }
    if (same(input.wgsl_builtin, "__workgroup_size")) {
      msl_buffer_indent(out);
      msl_buffer_append(out, "let ");
      msl_wgsl_safe_name(out, input.param_name);
      if (same(input.msl_type, "uint3"))
        msl_buffer_appendf(out, ": vec3u = vec3u(%du, %du, %du);\n", function.workgroup_size[0],
                           function.workgroup_size[1], function.workgroup_size[2]);
      else if (same(input.msl_type, "uint2"))
        msl_buffer_appendf(out, ": vec2u = vec2u(%du, %du);\n", function.workgroup_size[0], function.workgroup_size[1]);
      else msl_buffer_appendf(out, ": u32 = %du;\n", function.workgroup_size[0]);
      continue;
    }
    if (same(input.wgsl_builtin, "__threads_per_grid")) {
      char source[176];
      // The grid size is the workgroup count times the workgroup size: (4, 2, 1) groups of (8, 8,
      // 1) give (32, 16, 1), of which a uint2 parameter keeps (32, 16). The count is multiplied as
      // a full vec3u and narrowed afterwards.
      workgroup_count_source(function, source, sizeof source);
      msl_buffer_indent(out);
      msl_buffer_append(out, "let ");
      msl_wgsl_safe_name(out, input.param_name);
      const char* pick = same(input.msl_type, "uint3") ? "" : same(input.msl_type, "uint2") ? ".xy" : ".x";
      const char* type = same(input.msl_type, "uint3") ? "vec3u" : same(input.msl_type, "uint2") ? "vec2u" : "u32";
      msl_buffer_appendf(out, ": %s = (%s * vec3u(%du, %du, %du))%s;\n", type, source, function.workgroup_size[0],
                         function.workgroup_size[1], function.workgroup_size[2], pick);
      continue;
    }
    if (same(input.wgsl_type, "vec3u") && !same(input.msl_type, "uint3")) {
      char safe[160];
      std::snprintf(safe, sizeof safe, "%s%s", msl_is_wgsl_reserved_word(input.param_name) ? "_msl_" : "",
                    input.param_name);
      msl_buffer_indent(out);
      if (same(input.msl_type, "uint2")) msl_buffer_appendf(out, "let %s: vec2u = %s_bi.xy;\n", safe, safe);
      else msl_buffer_appendf(out, "let %s: u32 = %s_bi.x;\n", safe, safe);
    }
  }
  // The copies are filled ahead of the body, so that functions called from it see this
  // invocation's values.
  if (entry && lane.declared) {
    msl_buffer_indent(out);
    msl_buffer_appendf(out, "subgroup_invocation_id = %s;\n", lane.name);
    msl_buffer_indent(out);
    msl_buffer_appendf(out, "subgroup_size = %s;\n", size.name);
  }
  // WGSL parameters cannot be assigned, while a Metal function may modify its stage input, so the
  // body works on a variable copy.
  if (function.has_stage_input) {
    msl_buffer_indent(out);
    msl_buffer_append(out, "var ");
    msl_wgsl_safe_name(out, function.stage_input_name);
    msl_buffer_appendf(out, ": %s = _msl_stage_in;\n", function.stage_input_type);
  }
  if (entry) return;
  for (int32_t i = 0; i < function.param_count; ++i) {
    const MslParam& param = function.params[i];
    if (param.is_pointer_formal || param.is_layer_formal || is_resource_type(param.wgsl_type)) continue;
    msl_buffer_indent(out);
    msl_buffer_append(out, "var ");
    msl_wgsl_safe_name(out, param.name);
    msl_buffer_appendf(out, ": %s = ", param.wgsl_type);
    // The parameter's WGSL type can hold more precision than half, so the incoming value is
    // rounded on entry, as a Metal half parameter would be.
    bool half = msl_is_half_family(param.msl_type);
    if (half) msl_emit_half_quantize_open(out, param.msl_type);
    msl_buffer_appendf(out, "_msl_input_%s", param.name);
    if (half) msl_buffer_append(out, ")");
    msl_buffer_append(out, ";\n");
  }
}

// Prints attributes, name, parameters, result and body in that order. Any stage other than vertex,
// fragment or kernel is treated as a helper, which gets no stage attribute and leaves both
// subgroup records undeclared.
void emit_function(MslCodeEmitter* e, const MslFunction& function) {
  MslTextBuffer* out = e->out;
  msl_line_mark(e->lines, out, function.line);
  bool entry = same(function.stage, "vertex") || same(function.stage, "fragment") || same(function.stage, "kernel");
  if (same(function.stage, "vertex")) msl_buffer_append(out, "@vertex\n");
  else if (same(function.stage, "fragment"))
    msl_buffer_append(out, "@fragment\n");  // early fragment tests have no WGSL attribute
  else if (same(function.stage, "kernel"))
    msl_buffer_appendf(out, "@compute @workgroup_size(%d, %d, %d)\n", function.workgroup_size[0],
                       function.workgroup_size[1], function.workgroup_size[2]);
  // Hosts call entry points by name; a helper named like a WGSL word is renamed as its calls are.
  msl_buffer_append(out, "fn ");
  if (entry) msl_buffer_append(out, function.wgsl_name);
  else msl_wgsl_safe_name(out, function.wgsl_name);
  msl_buffer_append(out, "(");
  SubgroupSource lane{};
  SubgroupSource size{};
  if (entry) emit_entry_parameters(e, function, &lane, &size);
  else emit_helper_parameters(e, function);
  msl_buffer_append(out, ")");
  const char* result = function.return_wgsl_type;
  if (result[0] && !same(result, "void")) {
    msl_buffer_append(out, " -> ");
    // A plain result needs its own attribute on an entry point: a fragment's float4 goes to
    // location 0, and a vertex's becomes the position. A struct result has these on its members.
    bool plain = !is_struct_name(e->program, function.return_msl_type);
    if (same(function.stage, "fragment") && plain) msl_buffer_appendf(out, "@location(0) %s", result);
    else if (same(function.stage, "vertex") && plain) msl_buffer_appendf(out, "@builtin(position) %s", result);
    else msl_buffer_append(out, result);
  }
  msl_buffer_append(out, " {\n");
  if (function.body_lowered) {
    out->indent = 1;
    emit_prologue(e, function, entry, lane, size);
    msl_emit_statements(e, function.body.first);
    out->indent = 0;
  }
  msl_buffer_append(out, "}\n");
}

}  // namespace

// Builds the whole module in one buffer and returns 0 only when that buffer cannot be set up.
// Running past the limit still returns 1, so the caller has to check over_limit before using the
// text. The line table may be null.
int msl_emit_wgsl_module(const MslProgram* program, MslTextBuffer* out, MslLineTable* lines, int32_t limit) {
  if (!msl_buffer_init(out, 4096)) return 0;
  out->limit = limit;
  MslCodeEmitter emitter{program, out, false, lines};
  MslCodeEmitter* e = &emitter;
  msl_buffer_append(out, "// Auto-generated WGSL from MIR (Orvelle Metal Compiler)\n");
  // WGSL requires enable directives ahead of all declarations, but the need for f16 is known only
  // once the text is finished. This offset keeps the place for a later insertion.
  const int32_t enables_at = out->length;
  if (program->uses_subgroups) msl_buffer_append(out, "enable subgroups;\n");
  if (uses_clip_distances(program)) msl_buffer_append(out, "enable clip_distances;\n");
  msl_buffer_newline(out);
  for (int32_t i = 0; i < program->alias_count; ++i)
    msl_buffer_appendf(out, "alias %s = %s;\n", program->aliases[i].name, program->aliases[i].wgsl_type);
  if (program->alias_count > 0) msl_buffer_newline(out);
  for (int32_t i = 0; i < program->struct_count; ++i) {
    emit_struct(e, program->structs[i]);
    msl_buffer_newline(out);
  }
  for (int32_t i = 0; i < program->buffer_binding_count; ++i) {
    const MslBufferBinding& binding = program->buffer_bindings[i];
    const char* space = binding.address_space;
    // A writable buffer must state read_write, because WGSL treats plain storage as read-only.
    // Other address spaces are printed as they are.
    if (same(space, "storage")) space = binding.read_only ? "storage, read" : "storage, read_write";
    // Declared under the same safe name that every use of it prints.
    msl_buffer_appendf(out, "@group(%d) @binding(%d) var<%s> ", binding.group, binding.binding, space);
    msl_wgsl_safe_name(out, binding.name);
    msl_buffer_appendf(out, ": %s;\n", binding.wgsl_type);
    if (msl_has_vertex_read_twin(program, binding.name)) {
      // No entry point uses both, so they may share the binding.
      msl_buffer_appendf(out, "@group(%d) @binding(%d) var<storage, read> _msl_read_", binding.group, binding.binding);
      msl_wgsl_safe_name(out, binding.name);
      msl_buffer_appendf(out, ": %s;\n", binding.wgsl_type);
    }
  }
  for (int32_t i = 0; i < program->texture_binding_count; ++i) {
    const MslTextureBinding& binding = program->texture_bindings[i];
    // Textures are handles, which WGSL declares without an address space.
    msl_buffer_appendf(out, "@group(%d) @binding(%d) var ", binding.group, binding.binding);
    msl_wgsl_safe_name(out, binding.name);
    msl_buffer_appendf(out, ": %s;\n", binding.wgsl_type);
  }
  if (program->buffer_binding_count > 0 || program->texture_binding_count > 0) msl_buffer_newline(out);
  emit_globals(e);
  // Support functions are copied in as finished text and set no line marks, so a lookup inside
  // them finds the last mark before them.
  for (int32_t i = 0; i < program->support_function_count; ++i) {
    msl_buffer_append(out, program->support_functions[i].text);
    msl_buffer_newline(out);
  }
  if (program->support_function_count > 0) msl_buffer_newline(out);
  emit_emulation(out, program);
  for (int32_t i = 0; i < program->function_count && !out->over_limit; ++i) {
    if (!msl_function_is_emitted(program->functions[i])) continue;
    emit_function(e, program->functions[i]);
    msl_buffer_newline(out);
  }
  // Text that hit the limit is incomplete, so it is neither scanned nor given the extra directive.
  if (out->over_limit) return 1;
  // The inserted directive adds one line above every marked declaration, so the marks move down by
  // one. This happens only if the insertion succeeds; otherwise the text and the marks still agree
  // as they are.
  if (text_uses_f16(out->text + enables_at) && msl_buffer_insert(out, enables_at, "enable f16;\n"))
    msl_line_shift(lines, 1);
  return 1;
}
