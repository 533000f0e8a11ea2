// The declaration pass of the lowering stage: structs, typedefs, enums,
// module variables and functions, then the vertex layout, the pipeline
// defaults and the compute request.
#include "msl_call_builders.h"
#include "msl_inline_samplers.h"
#include "msl_lowering.h"
#include "msl_type_names.h"

#include <cstring>

namespace {

// Pairs a Metal interpolation attribute with the type and sampling arguments of WGSL's interpolate
// attribute: centroid_no_perspective becomes `linear, centroid`.
struct Interpolation {
  const char* attribute;
  const char* wgsl;
};

constexpr Interpolation kInterpolations[] = {
    {"flat", "flat"},
    {"center_perspective", "perspective, center"},
    {"center_no_perspective", "linear, center"},
    {"centroid_perspective", "perspective, centroid"},
    {"centroid_no_perspective", "linear, centroid"},
    {"sample_perspective", "perspective, sample"},
    {"sample_no_perspective", "linear, sample"},
};

// Struct members with one of these attributes are recorded as builtins and get no location number.
constexpr const char* kMemberBuiltins[] = {
    "position",
    "vertex_id",
    "instance_id",
    "front_facing",
    "sample_id",
    "thread_position_in_grid",
    "thread_position_in_threadgroup",
    "threadgroup_position_in_grid",
    "threads_per_threadgroup",
    "depth",
    "sample_mask",
    "clip_distance",
};

constexpr int32_t kConstantAddressSpace = 5;

bool same(const char* a, const char* b) { return std::strcmp(a, b) == 0; }

// Null means that the attribute is not about interpolation, which lets lower_struct consider it as
// the member's role.
const char* interpolation_of(const char* attribute) {
  for (const auto& row : kInterpolations) {
    if (same(row.attribute, attribute)) return row.wgsl;
  }
  return nullptr;
}

bool is_member_builtin(const char* name) {
  for (const char* builtin : kMemberBuiltins) {
    if (same(builtin, name)) return true;
  }
  return false;
}

// Records a struct with the WGSL type, role and location of each member. Locations are given out
// for every struct, whether or not it is used between stages, since its use isn't known at this
// point.
void lower_struct(MslProgram* program, const MslNode* node) {
  if (program->struct_count >= kMslMaxStructs) return;
  MslStruct& record = program->structs[program->struct_count++];
  record.line = node->line;
  MSL_SET_TEXT(record.name, "%s", node->name);
  int32_t counter = 0;
  for (const MslNode* child = node->first_child; child; child = child->next_sibling) {
    if (child->kind != MSL_NODE_MEMBER || record.member_count >= kMslMaxMembers) continue;
    MslMember& member = record.members[record.member_count++];
    MSL_SET_TEXT(member.name, "%s", child->name);
    MSL_SET_TEXT(member.msl_type, "%s", child->type.name);
    const char* wgsl = msl_resolve_type_name(child->type.name);
    // The array suffix stays part of the member's WGSL type.
    if (child->type.array && child->type.array_length > 0) {
      member.array_length = child->type.array_length;
      MSL_SET_TEXT(member.wgsl_type, "array<%s, %d>", wgsl, child->type.array_length);
    } else {
      MSL_SET_TEXT(member.wgsl_type, "%s", wgsl);
    }
    msl_register_half_matrix_quantizer(program, child->type.name);
    // Stays -1 for builtin members, the only ones that leave the loop without a location being
    // assigned.
    member.location = -1;
    const MslAttribute* role = nullptr;
    // A member may carry several attributes. Interpolation and invariant are set aside, and the
    // first one left is the role, so `[[flat, user(id)]]` has the role user and flat
    // interpolation.
    for (const MslAttribute* attribute = child->attributes; attribute; attribute = attribute->next) {
      if (const char* interpolation = interpolation_of(attribute->name))
        MSL_SET_TEXT(member.interpolation, "%s", interpolation);
      else if (same(attribute->name, "invariant")) member.invariant = 1;
      else if (!role) role = attribute;
    }
    if (const char* message = role ? msl_unsupported_builtin_message(role->name) : nullptr) {
      MslLineScope at_member(program, child->line);
      msl_lowering_error(program, message);
    }
    if (role && is_member_builtin(role->name)) {
      MSL_SET_TEXT(member.builtin, "%s", role->name);
    } else if (role && (same(role->name, "color") || same(role->name, "attribute")) && role->has_integer) {
      member.location = role->integer;
    } else {
      // The counter moves only for members that get here. With position as a builtin followed by
      // uv and normal without attributes, uv gets location 0 and normal gets 1.
      member.location = counter++;
    }
  }
}

// Records a module variable, or hands a sampler on to msl_map_inline_sampler without using a
// global slot. The array length is settled in steps, so the initializer must be lowered before the
// size is checked.
void lower_variable(MslProgram* program, const MslNode* node) {
  if (same(node->type.name, "sampler") || same(node->type.name, "metal::sampler")) {
    msl_map_inline_sampler(program, node->first_child, node);
    return;
  }
  if (program->global_count >= kMslMaxGlobals) return;
  MslGlobal& global = program->globals[program->global_count++];
  MSL_SET_TEXT(global.name, "%s", node->name);
  MSL_SET_TEXT(global.wgsl_type, "%s", msl_resolve_type_name(node->type.name));
  global.is_constant = node->type.address_space == kConstantAddressSpace;
  global.is_array = node->type.array;
  global.array_length = node->type.array_length;
  for (const MslAttribute* attribute = node->attributes; attribute; attribute = attribute->next) {
    if (same(attribute->name, "function_constant") && attribute->has_integer) {
      global.has_function_constant = 1;
      global.function_constant_index = attribute->integer;
      break;
    }
  }
  global.line = node->line;
  // For an array without a written size this text is provisional and is replaced below, once the
  // length is known.
  msl_declared_type_text(&node->type, global.msl_type, sizeof global.msl_type);
  global.initializer = msl_lower_expressions(program, node->first_child);
  // `T a[] = {...}` takes its size from the list.
  if (global.is_array && global.array_length == 0 && global.initializer && global.initializer->kind == MSL_EXPR_ARRAY)
    global.array_length = static_cast<MslArrayExpr*>(global.initializer)->count;
  // A braced list on something that isn't an array, as in `constant float3 c = {1, 0, 0}`, is
  // turned into a constructor of the declared type. An empty list is left as it is.
  if (!global.is_array && global.initializer && global.initializer->kind == MSL_EXPR_ARRAY) {
    const auto* elements = static_cast<const MslArrayExpr*>(global.initializer);
    if (elements->count > 0) global.initializer = msl_construct_from_list(program, elements, node->type.name);
  }
  // Must follow the step that takes the size from the list, or each unsized array would be
  // refused. `float w[] = {1, 2, 3}` ends with length 3 and type text float[3]; an empty list
  // gives length 0 and is refused.
  if (global.is_array && global.array_length <= 0) msl_refuse_array_size(program, node->name);
  else if (global.is_array && node->type.array_length == 0)
    MSL_SET_TEXT(global.msl_type, "%s[%d]", node->type.name, global.array_length);
}

void lower_typedef(MslProgram* program, const MslNode* node) {
  if (program->alias_count >= kMslMaxAliases) return;
  MslAlias& alias = program->aliases[program->alias_count++];
  MSL_SET_TEXT(alias.name, "%s", node->name);
  MSL_SET_TEXT(alias.msl_type, "%s", node->type.name);
  MSL_SET_TEXT(alias.wgsl_type, "%s", msl_resolve_type_name(node->type.name));
}

// Each enumerator becomes a constant global of the enum's underlying type; the enum itself leaves
// no record here.
void lower_enum(MslProgram* program, const MslNode* node) {
  const char* wgsl = msl_resolve_type_name(node->type.name);
  // The value for the next enumerator without an initializer. In `{A, B = 5, C}` A gets 0, B sets
  // this to 6 and C takes 6. With 64 bits, adding one after the largest 32-bit value doesn't
  // overflow.
  int64_t next_value = 0;
  for (const MslNode* enumerator = node->first_child; enumerator; enumerator = enumerator->next_sibling) {
    if (program->global_count >= kMslMaxGlobals) return;
    MslGlobal& global = program->globals[program->global_count++];
    MSL_SET_TEXT(global.name, "%s", enumerator->name);
    MSL_SET_TEXT(global.wgsl_type, "%s", wgsl);
    MSL_SET_TEXT(global.msl_type, "%s", node->type.name);
    global.is_constant = 1;
    if (enumerator->first_child) {
      global.initializer = msl_lower_expressions(program, enumerator->first_child);
      if (global.initializer && global.initializer->kind == MSL_EXPR_INT)
        next_value = static_cast<MslIntExpr*>(global.initializer)->value + 1;
    } else {
      global.initializer = msl_new_int_literal(program, next_value);
      ++next_value;
    }
  }
}

// Null marks a prototype, because only a definition has a block among its children.
const MslNode* function_body(const MslNode* declaration) {
  for (const MslNode* child = declaration->first_child; child; child = child->next_sibling) {
    if (child->kind == MSL_NODE_BLOCK) return child;
  }
  return nullptr;
}

// Compares name, stage, count and template flag first, then the parameter type names pair by pair.
// Parameter names play no part, so a prototype may name them differently or not at all.
bool same_signature(const MslNode* a, const MslNode* b) {
  if (!same(a->name, b->name) || a->stage != b->stage || a->count != b->count || a->template_flag != b->template_flag)
    return false;
  const MslNode* pa = a->first_child;
  const MslNode* pb = b->first_child;
  for (; pa && pb; pa = pa->next_sibling, pb = pb->next_sibling) {
    // Parameters come first among the children. A definition goes on with its body where the
    // prototype ends, so the comparison stops there without calling it a difference.
    if (pa->kind != MSL_NODE_PARAMETER || pb->kind != MSL_NODE_PARAMETER) break;
    if (!same(pa->type.name, pb->type.name)) return false;
  }
  return true;
}

// A prototype whose definition is in the same source is the same function:
// only the definition is recorded.
bool is_prototype_of_definition(const MslNode* root, const MslNode* declaration) {
  // A function with a body is never skipped. A prototype without a definition is recorded too,
  // since the search below finds nothing for it.
  if (function_body(declaration)) return false;
  for (const MslNode* other = root->first_child; other; other = other->next_sibling) {
    if (other != declaration && other->kind == MSL_NODE_FUNCTION && function_body(other) &&
        same_signature(other, declaration))
      return true;
  }
  return false;
}

// Finds the highest resource index used in the source so that generated bindings start above it:
// buffer(0), buffer(1) and texture(3) give 4. All functions are scanned before any is lowered,
// because a later one may use a higher index.
void binding_floor(MslProgram* program, const MslNode* root) {
  // Starts below zero so that a source that uses index 0, which gives 1, differs from one without
  // resources, which gives 0.
  int32_t largest = -1;
  for (const MslNode* function = root->first_child; function; function = function->next_sibling) {
    if (function->kind != MSL_NODE_FUNCTION) continue;
    for (const MslNode* param = function->first_child; param; param = param->next_sibling) {
      if (param->kind != MSL_NODE_PARAMETER) continue;
      int32_t implicit = 0;
      if (msl_implicit_resource(param, &implicit) && implicit > largest) largest = implicit;
      for (const MslAttribute* attribute = param->attributes; attribute; attribute = attribute->next) {
        if (!same(attribute->name, "buffer") && !same(attribute->name, "texture") && !same(attribute->name, "sampler"))
          continue;
        int32_t value = attribute->has_integer ? attribute->integer : 0;
        if (value > largest) largest = value;
      }
    }
  }
  program->next_binding = largest >= 0 ? largest + 1 : 0;
}

// Rounds up to the next multiple, so 13 with alignment 4 gives (13 + 3) / 4 * 4 = 16. It expects a
// value of zero or more and an alignment above zero.
int32_t align_up(int32_t value, int32_t alignment) { return (value + alignment - 1) / alignment * alignment; }

// WebGPU needs every attribute offset aligned to min(4, its size) and the
// stride a multiple of 4; members without a vertex format are refused.
void derive_vertex_layout(MslProgram* program) {
  const MslFunction* vertex = nullptr;
  // The vertex entry is looked up by its WGSL name, so all functions must have been recorded
  // before this runs.
  for (int32_t i = 0; i < program->function_count && !vertex; ++i) {
    const MslFunction& function = program->functions[i];
    if (same(function.stage, "vertex") && same(function.wgsl_name, program->vertex_entry)) vertex = &function;
  }
  // uses_vertex_buffer may come from an earlier vertex function that a later one has replaced as
  // the entry. If the final entry has no stage input, no layout is made.
  if (!vertex || !vertex->has_stage_input) return;
  const MslStruct* input = msl_find_struct(program, vertex->stage_input_type);
  if (!input) return;
  program->vertex_layout_present = 1;
  program->vertex_stride = 0;
  program->vertex_attribute_count = 0;
  for (int32_t i = 0; i < input->member_count; ++i) {
    const MslMember& member = input->members[i];
    // Builtin values don't come from the vertex buffer, so they take up no space in it.
    if (member.builtin[0]) continue;
    const char* format = member.array_length > 0 ? nullptr : msl_vertex_format(member.msl_type);
    if (!format) {
      MslLineScope at_struct(program, input->line);
      msl_lowering_errorf(program, "vertex input member '%s' of type '%s' has no WebGPU vertex format", member.name,
                          member.msl_type);
      // A refused member adds nothing to the stride; the loop goes on so that every such member is
      // reported.
      continue;
    }
    int32_t size = msl_vertex_format_size(member.msl_type);
    // vertex_stride doubles as the running end of the data. Members of 12, 2 and 8 bytes get
    // offsets 0, 12 and 16: the last one starts from 14 and is aligned to 4.
    int32_t offset = align_up(program->vertex_stride, size < 4 ? size : 4);
    if (program->vertex_attribute_count < kMslMaxVertexAttributes) {
      MslVertexAttribute& attribute = program->vertex_attributes[program->vertex_attribute_count];
      attribute.location = member.location >= 0 ? member.location : program->vertex_attribute_count;
      attribute.offset = offset;
      MSL_SET_TEXT(attribute.format, "%s", format);
      ++program->vertex_attribute_count;
    }
    program->vertex_stride = offset + size;
  }
  // Pads the end for the next vertex; a last member that ends at byte 14 gives a stride of 16.
  program->vertex_stride = align_up(program->vertex_stride, 4);
}

void set_pipeline_defaults(MslProgram* program) {
  MSL_SET_TEXT(program->topology, "triangle-list");
  program->clear_color[0] = 0.0f;
  program->clear_color[1] = 0.0f;
  program->clear_color[2] = 0.0f;
  program->clear_color[3] = 1.0f;
  program->instance_count = 1;
  MSL_SET_TEXT(program->blend_mode, "none");
  MSL_SET_TEXT(program->cull_mode, "none");
  // Needs compute_only, so it must be worked out before this call. As a triangle list, 6 vertices
  // make two triangles and 3 make one.
  program->vertex_count = program->compute_only ? 6 : 3;
}

// Puts the requested workgroup size in place of the kernel's own, whether that came from an
// attribute or the default. False means that `stop` holds the reason and lowering must end.
bool apply_compute_request(MslProgram* program, const MslComputeRequest* compute, MslLoweringStop* stop) {
  if (!program->compute_entry[0]) {
    stop->stopped = 1;
    MSL_SET_TEXT(stop->message, "compute compilation requires a kernel entry point");
    return false;
  }
  for (int32_t i = 0; i < program->function_count; ++i) {
    MslFunction& function = program->functions[i];
    if (!same(function.wgsl_name, program->compute_entry)) continue;
    function.workgroup_size[0] = compute->x;
    function.workgroup_size[1] = compute->y;
    function.workgroup_size[2] = compute->z;
    return true;
  }
  stop->stopped = 1;
  MSL_SET_TEXT(stop->message, "compute entry point is missing from compiler metadata");
  return false;
}

}  // namespace

void msl_lower_module_declarations(MslProgram* program, const MslNode* root, MslArenas* parser_arenas) {
  // Must precede the loop, since pointer parameters of helpers take their numbers from
  // next_binding as soon as they are lowered.
  binding_floor(program, root);
  // Comes before the loop, whose lowered initializers and default values have to last into the
  // later steps.
  msl_mir_arena_clear(program);
  for (const MslNode* node = root->first_child; node; node = node->next_sibling) {
    // What the declaration pass refuses is told at the line of the declaration.
    program->current_line = node->line;
    switch (node->kind) {
      case MSL_NODE_STRUCT: lower_struct(program, node); break;
      case MSL_NODE_FUNCTION:
        if (!is_prototype_of_definition(root, node)) msl_lower_declarations(program, node);
        break;
      case MSL_NODE_VARIABLE: lower_variable(program, node); break;
      case MSL_NODE_DECLARATION_GROUP:
        for (const MslNode* variable = node->first_child; variable; variable = variable->next_sibling)
          lower_variable(program, variable);
        break;
      case MSL_NODE_TYPEDEF: lower_typedef(program, node); break;
      case MSL_NODE_ENUM: lower_enum(program, node); break;
      default: break;
    }
  }
  // The last declaration's line must not be attached to errors reported from here on.
  program->current_line = 0;
  // The entry names are complete only after the loop, since a later function can still add a
  // vertex or fragment entry.
  program->compute_only = program->compute_entry[0] && !program->vertex_entry[0] && !program->fragment_entry[0];
  if (program->uses_vertex_buffer) derive_vertex_layout(program);
  set_pipeline_defaults(program);
  program->parser_arenas = parser_arenas;
}

// Runs the whole lowering and returns 1 only if no error was counted. A failure shows in one of
// two ways: a filled `stop` when work can't go on, or an error count above zero after all steps
// have run.
int msl_lower_program(MslProgram* program, const MslNode* root, MslArenas* parser_arenas,
                      const MslComputeRequest* compute, MslLoweringStop* stop) {
  *stop = MslLoweringStop{};
  if (!root) {
    stop->stopped = 1;
    MSL_SET_TEXT(stop->message, "MIR lowering failed");
    return 0;
  }
  msl_local_names_clear(program);
  msl_lower_module_declarations(program, root, parser_arenas);
  // Comes after the declarations, which find the kernel, and before the bodies, so these are
  // lowered with the requested size already in place.
  if (compute && !apply_compute_request(program, compute, stop)) return 0;
  // Runs even if declarations reported errors, so one run can report problems in declarations and
  // bodies together.
  msl_lower_function_bodies(program, root);
  msl_run_format_passes(program);
  return program->error_count == 0;
}
