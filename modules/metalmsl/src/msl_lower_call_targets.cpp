// Texture member functions, template instantiation and calls of the
// program's own functions with overload choice, defaults and call records.
#include "msl_call_builders.h"
#include "msl_lowering.h"
#include "msl_type_names.h"

#include <cctype>
#include <cstdlib>
#include <cstring>

namespace {

bool same(const char* a, const char* b) { return std::strcmp(a, b) == 0; }

bool begins(const char* text, const char* prefix) { return std::strncmp(text, prefix, std::strlen(prefix)) == 0; }

// Gives the text of a plain name and null for everything else, including a null expression. The
// pointer refers to the text inside the node.
const char* name_of(const MslExpr* expr) {
  return expr && expr->kind == MSL_EXPR_NAME ? static_cast<const MslNameExpr*>(expr)->text : nullptr;
}

// A texture with read, write or read_write access: an entry point's binding or a helper's formal.
bool is_storage_texture(const MslProgram* program, const char* name) {
  // A parameter of the current function decides the answer alone, so a global binding with the
  // same name is not consulted.
  if (const MslParam* param = msl_find_current_param(program, name)) return begins(param->wgsl_type, "texture_storage");
  for (int32_t i = 0; i < program->texture_binding_count; ++i) {
    const MslTextureBinding& binding = program->texture_bindings[i];
    if (same(binding.name, name) && same(binding.kind, "storageTexture")) return true;
  }
  return false;
}

// A storage texture view has one mip level, so WGSL's textureLoad and textureStore of one take
// none: Metal's level argument goes when it is 0, and any other level is refused by name.
void drop_storage_level(MslProgram* program, MslTextureCallExpr* call, bool read, bool array, const char* name) {
  // read(coord[, slice], level); write(coord[, slice], level, value) with the value moved last.
  int32_t level = 2 + (array ? 1 : 0);
  // The texture is argument 0 and the coordinate argument 1, so the level sits at 2, or at 3
  // behind a slice. A read ends with the level and a write has the value after it: a write to an
  // array texture with a level has 3 + 2 = 5 arguments.
  int32_t with_level = level + (read ? 1 : 2);
  // A different count means no level was written, and there is nothing to drop.
  if (call->arg_count != with_level) return;
  const MslExpr* value = call->args[level];
  // Only the literal 0 is accepted. A variable is refused even if it would hold 0, since its value
  // is not known here.
  if (!value || value->kind != MSL_EXPR_INT || static_cast<const MslIntExpr*>(value)->value != 0) {
    msl_lowering_errorf(program,
                        "%s of texture '%s' at a mip level other than 0 is unsupported: a texture with "
                        "access::read, access::write or access::read_write has one mip level in WebGPU",
                        read ? "read" : "write", name);
    return;
  }
  // Moves the later arguments down over the level: (texture, coord, 0, value) becomes (texture,
  // coord, value).
  for (int32_t i = level; i + 1 < call->arg_count; ++i) call->args[i] = call->args[i + 1];
  --call->arg_count;
}

// When several parameters share a name the last one wins. The result points into the function's
// record, so a caller can change the parameter; it is null outside a function or for a null name.
MslParam* last_param_named(MslProgram* program, const char* name) {
  MslFunction* function = program->current_function;
  if (!function || !name) return nullptr;
  MslParam* found = nullptr;
  for (int32_t i = 0; i < function->param_count; ++i) {
    if (same(function->params[i].name, name)) found = &function->params[i];
  }
  return found;
}

// Rewrites a sampling call so that the state of an inline sampler is kept in the call itself:
// pixel coordinates become normalized ones, and a sampler without mip filtering gets a call that
// samples level 0. The caller must make sure that arguments 1 and 2 exist. Calls with any other
// sampler stay as they are.
void apply_inline_sampler(MslProgram* program, MslTextureCallExpr* call, const char* texture_type) {
  const char* sampler_name = name_of(call->args[1]);
  int32_t index = -1;
  const MslInlineSampler* sampler = sampler_name ? msl_inline_sampler_named(program, sampler_name, &index) : nullptr;
  if (!sampler) return;
  // The rewrites below cover just these two functions, so any other call is refused, whatever the
  // sampler's coord or mip state is.
  if (!same(call->function, "textureSample") && !same(call->function, "textureSampleCompare")) {
    msl_lowering_error(program,
                       "inline sampler supports sample and sample_compare only; gather, explicit "
                       "gradients and bias require separate Metal sampling semantics");
    return;
  }
  if (same(sampler->coord, "pixel")) {
    bool two = begins(texture_type, "texture2d");
    bool three = begins(texture_type, "texture3d");
    if ((!two && !three) || std::strstr(texture_type, "_ms")) {
      msl_lowering_error(program,
                         "inline sampler coord::pixel sampling supports texture2d and texture3d only; "
                         "this texture dimension cannot preserve Metal coordinates");
    } else {
      // Dividing by the size of level 0 turns pixels into the 0 to 1 range WGSL expects: pixel
      // (128, 64) in a 256 by 256 texture becomes (0.5, 0.25).
      MslExpr* size = msl_call4(program, "textureDimensions", call->args[0], msl_untyped_int(program, 0));
      // The size is unsigned and must be converted before the division, as WGSL does not mix uint
      // and float operands. Its type is set first so that the conversion has a source type to work
      // from.
      msl_set_type(size, two ? "uint2" : "uint3");
      MslExpr* scale = msl_convert_expr(program, size, two ? "float2" : "float3");
      call->args[2] = msl_new_infix(program, "/", call->args[2], scale);
    }
  }
  if (sampler->mip_none) {
    bool array = std::strstr(texture_type, "_array") != nullptr;
    if (same(call->function, "textureSample")) {
      // Texture, sampler and coordinate make 3 arguments, and an array index makes 4. More than
      // that means an explicit option or offset was written, for which appending a level would
      // give the wrong argument order.
      if (call->arg_count == (array ? 4 : 3) && call->arg_count < kMslMaxCallArguments) {
        MSL_SET_TEXT(call->function, "textureSampleLevel");
        call->args[call->arg_count++] = msl_untyped_float(program, 0.0);
      } else {
        msl_lowering_error(program,
                           "inline sampler sample with mip_filter::none supports coordinates and an "
                           "array index only; explicit LOD, bias, gradients and offsets are "
                           "unsupported");
      }
    } else {
      // This WGSL function always samples level 0, so unlike the branch above no level argument is
      // added.
      MSL_SET_TEXT(call->function, "textureSampleCompareLevel");
    }
  }
}

// Marks calls that need the texture's format for linear filtering. It recognises them by their
// final shape, textureSampleLevel with four arguments, so it has to run after apply_inline_sampler
// and the kernel rewrite have set the name and added the level.
void route_linear_sampling(MslProgram* program, MslTextureCallExpr* call, const char* texture_type) {
  if (!same(call->function, "textureSampleLevel") || call->arg_count != 4) return;
  const char* sampler_name = name_of(call->args[1]);
  int32_t index = -1;
  const MslInlineSampler* sampler = sampler_name ? msl_inline_sampler_named(program, sampler_name, &index) : nullptr;
  // The "<" in the prefix matters: "texture2d_array<" and "texture2d_ms<" also begin with
  // "texture2d" but must not be routed.
  if (!sampler || !sampler->mip_none || sampler->max_anisotropy > 1 || !same(sampler->min_filter, "linear") ||
      !begins(texture_type, "texture2d<"))
    return;
  // The texture must be a plain name of one of the current function's parameters, because the
  // format mark is stored on that parameter.
  MslParam* formal = last_param_named(program, name_of(call->args[0]));
  if (!formal) {
    msl_lowering_error(program, "linear texture sampling requires a texture formal with preserved format identity");
    return;
  }
  formal->needs_format_identity = 1;
  // Stored one higher than the sampler's index, so that inline sampler 0 becomes 1 and differs
  // from a value of 0.
  call->linear_sampling = index + 1;
}

// A sampler parameter handed to compare sampling is declared as a comparison sampler.
void mark_comparison_sampler(MslProgram* program, const char* sampler_name) {
  // The sampler's WGSL type is held in up to three places: the parameter, the helper parameter of
  // the same name and the texture binding table. All of them must change together, or the
  // declaration and its uses would disagree.
  MslFunction* function = program->current_function;
  if (!function || !sampler_name) return;
  for (int32_t i = 0; i < function->param_count; ++i) {
    MslParam& param = function->params[i];
    if (!same(param.name, sampler_name) || !same(param.msl_type, "sampler")) continue;
    MSL_SET_TEXT(param.wgsl_type, "sampler_comparison");
    for (int32_t h = 0; h < function->helper_param_count; ++h) {
      if (same(function->helper_params[h].name, param.name))
        MSL_SET_TEXT(function->helper_params[h].wgsl_type, "sampler_comparison");
    }
    for (int32_t b = 0; b < program->texture_binding_count; ++b) {
      MslTextureBinding& binding = program->texture_bindings[b];
      // Number, kind and name must all agree, since a binding number alone could also belong to
      // another entry in the table.
      if (binding.binding == param.binding && same(binding.kind, "sampler") && same(binding.name, param.name))
        MSL_SET_TEXT(binding.wgsl_type, "sampler_comparison");
    }
    return;
  }
}

}  // namespace

// Turns a Metal texture method into a WGSL call. `function` is the WGSL name to start from, while
// node->name stays the Metal method and steers the rewrites. The steps depend on each other:
// sampler rewrites first, then argument order and levels, then linear routing on the finished
// call, and the result type last.
MslExpr* msl_lower_texture_member(MslProgram* program, const MslNode* node, const char* function) {
  auto* call = static_cast<MslTextureCallExpr*>(msl_new_expr(program, MSL_EXPR_TEXTURE));
  if (!call) return nullptr;
  MSL_SET_TEXT(call->function, "%s", function);
  for (const MslNode* child = node->first_child; child && call->arg_count < kMslMaxCallArguments;
       child = child->next_sibling)
    call->args[call->arg_count++] = msl_lower_expressions(program, child);
  // Child 0 is the texture. Without it the type text is empty, so every prefix and element test
  // below simply fails.
  const char* texture_type = call->args[0] ? call->args[0]->type : "";
  const char* n = node->name;
  if ((same(n, "sample_compare") || same(n, "gather_compare")) && call->arg_count > 1)
    mark_comparison_sampler(program, name_of(call->args[1]));

  // More than two arguments means a sampler and a coordinate are there, which apply_inline_sampler
  // reads without checking.
  if ((begins(call->function, "textureSample") || begins(call->function, "textureGather")) && call->arg_count > 2)
    apply_inline_sampler(program, call, texture_type);
  // WGSL's textureSample picks the mip level from derivatives, which exist only in fragment
  // shaders, so a kernel samples level 0 explicitly. If an inline sampler has already changed the
  // name to textureSampleLevel, this does not match and no second level is added.
  if (program->current_stage && same(program->current_stage, "kernel") && same(n, "sample") &&
      same(call->function, "textureSample") && call->arg_count == 3) {
    MSL_SET_TEXT(call->function, "textureSampleLevel");
    call->args[call->arg_count++] = msl_untyped_float(program, 0.0);
  }
  if (same(n, "write") && call->arg_count > 2) {
    // The value is a four-component texel: a scalar or a shorter vector converts as Metal
    // converts it to the texture's vector type, a scalar by filling every component.
    const char* open = std::strchr(texture_type, '<');
    // Takes the element type from the template arguments: "texture2d<float, access::write>" gives
    // "float" with length 5. Without a '<' the length is 0 and the value stays unconverted.
    size_t length = open ? std::strcspn(open + 1, ",>") : 0;
    MslVectorType written;
    if (length >= 1 && length <= 15 && call->args[1] && msl_parse_vector_type(call->args[1]->type, &written) &&
        written.width == 1) {
      char texel[24];
      // The element type plus "4" names the texel: "float" gives "float4". The limit of 15
      // characters above keeps the text well within the buffer.
      MSL_SET_TEXT(texel, "%.*s4", static_cast<int>(length), open + 1);
      call->args[1] = msl_convert_expr(program, call->args[1], texel);
    }
    MslExpr* value = call->args[1];
    // Metal passes the value before the coordinate and WGSL wants it last: (texture, value, coord,
    // slice) becomes (texture, coord, slice, value). The value was saved first because the shift
    // overwrites its slot.
    for (int32_t i = 1; i + 1 < call->arg_count; ++i) call->args[i] = call->args[i + 1];
    call->args[call->arg_count - 1] = value;
  }
  if ((same(n, "read") || same(n, "write")) && call->arg_count > 1) {
    // The array slice is an argument of its own, so an array of 2D textures still takes int2 here,
    // not int3.
    const char* coordinate = begins(texture_type, "texture1d")   ? "int"
                             : begins(texture_type, "texture3d") ? "int3"
                                                                 : "int2";
    call->args[1] = msl_convert_expr(program, call->args[1], coordinate);
    const char* texture_name = name_of(call->args[0]);
    bool storage = texture_name && is_storage_texture(program, texture_name);
    bool array = std::strstr(texture_type, "_array") != nullptr;
    // Needs the value already moved to the end, because the level is looked for by its position
    // behind the coordinate and slice.
    if (storage) drop_storage_level(program, call, same(n, "read"), array, texture_name);
    // WGSL's textureLoad of a sampled texture requires a level, which Metal lets the caller leave
    // out, so 0 is added. A multisampled texture takes a sample index instead of a level and is
    // left alone.
    if (same(n, "read") && !storage && call->arg_count == (array ? 3 : 2) && !std::strstr(texture_type, "_ms") &&
        call->arg_count < kMslMaxCallArguments)
      call->args[call->arg_count++] = msl_untyped_int(program, 0);
  }
  route_linear_sampling(program, call, texture_type);
  if (same(n, "sample_compare")) {
    MSL_SET_TEXT(call->type, "float");
  } else if (!same(n, "write") && call->arg_count >= 1) {
    const char* open = std::strchr(texture_type, '<');
    // Other results are vectors of four elements of the texture's type: a read of
    // "texture2d<uint>" has type "uint4". A write gets no type, as it returns nothing.
    if (open) {
      size_t length = std::strcspn(open + 1, ",>");
      if (length >= 1 && length <= 15) MSL_SET_TEXT(call->type, "%.*s4", static_cast<int>(length), open + 1);
    }
  }
  return call;
}

// ---- Template instantiation --------------------------------------------------

namespace {

// Pairs a template's parameter names with the arguments written at one call. Both are borrowed, so
// the template record and the call node must outlive it.
struct Substitution {
  const MslTemplate* record;
  const char (*arguments)[64];
  int32_t count;
};

// Null means the name is not a template parameter and has to stay as written.
const char* substitute(const Substitution& with, const char* name) {
  for (int32_t i = 0; i < with.count; ++i) {
    if (same(with.record->parameter_names[i], name)) return with.arguments[i];
  }
  return nullptr;
}

// Makes a deep copy of a template's tree with the arguments put in place of the parameter names.
// The template itself is not changed, so it can be instantiated again with other arguments.
// Returns null when the tree is too deep or no node can be allocated.
MslNode* copy_tree(MslArenas* arenas, const MslNode* node, const Substitution& with, int32_t depth) {
  if (!node || depth > kMslMaxTreeHeight) return nullptr;
  MslNode* copy = msl_alloc_node(arenas);
  if (!copy) return nullptr;
  *copy = *node;
  // The assignment above also copied the links into the template's tree. They must be cleared
  // before msl_node_append builds new ones, or the copy would share nodes with the template.
  copy->first_child = copy->last_child = copy->next_sibling = copy->parent = nullptr;
  if (const char* argument = substitute(with, copy->type.name)) MSL_SET_TEXT(copy->type.name, "%s", argument);
  if (copy->type.array_size_name[0]) {
    if (const char* argument = substitute(with, copy->type.array_size_name)) {
      // An array sized by a template parameter becomes one of fixed length: with N given as 4,
      // `float a[N]` gets length 4 and loses its size name.
      copy->type.array_length = static_cast<int32_t>(std::strtol(argument, nullptr, 10));
      copy->type.array_size_name[0] = '\0';
    }
  }
  if (copy->kind == MSL_NODE_CALL && copy->template_count > 0) {
    if (const char* argument = substitute(with, copy->template_arguments[0]))
      MSL_SET_TEXT(copy->template_arguments[0], "%s", argument);
  }
  // Covers a parameter used as a value, like N in `i < N`, and one used as a constructor, like T
  // in `T(0)`. Names of other node kinds are left as they are.
  if (copy->kind == MSL_NODE_IDENTIFIER || copy->kind == MSL_NODE_CONSTRUCT) {
    if (const char* argument = substitute(with, copy->name)) MSL_SET_TEXT(copy->name, "%s", argument);
  }
  // The default value hangs on its own pointer outside the child list, so the loop below would not
  // reach it.
  if (node->default_value) copy->default_value = copy_tree(arenas, node->default_value, with, depth + 1);
  for (const MslNode* child = node->first_child; child; child = child->next_sibling) {
    MslNode* child_copy = copy_tree(arenas, child, with, depth + 1);
    // One child that cannot be copied fails the whole copy, so no incomplete function is lowered.
    if (!child_copy) return nullptr;
    msl_node_append(copy, child_copy);
  }
  return copy;
}

// Runs in the middle of lowering the caller's body, because an instantiation is made when its call
// is met. The caller's local names and return type are therefore saved, replaced while this body
// is lowered, and put back at the end.
void lower_instantiated_body(MslProgram* program, MslFunction* function, const MslNode* declaration) {
  const MslNode* block = nullptr;
  for (const MslNode* child = declaration->first_child; child && !block; child = child->next_sibling) {
    if (child->kind == MSL_NODE_BLOCK) block = child;
  }
  if (!block) return;
  // The saved table lives on the heap, as instantiations can nest and each level holds a full
  // copy. If the allocation fails, the function keeps body_lowered at 0.
  auto* saved = static_cast<MslLocalNames*>(std::malloc(sizeof(MslLocalNames)));
  if (!saved) return;
  *saved = program->local_names;
  const char* saved_return = program->current_return_type;
  msl_local_names_clear(program);
  for (const MslNode* child = declaration->first_child; child; child = child->next_sibling) {
    if (child->kind != MSL_NODE_PARAMETER) continue;
    char text[64];
    msl_declared_type_text(&child->type, text, sizeof text);
    msl_local_name_add(program, child->name, text);
  }
  // Return statements in this body must be lowered against the template function's own return
  // type, not the caller's.
  program->current_return_type = function->return_msl_type;
  for (const MslNode* child = block->first_child; child; child = child->next_sibling) {
    if (child->kind == MSL_NODE_DECLARATION_GROUP) {
      for (const MslNode* variable = child->first_child; variable; variable = variable->next_sibling)
        msl_stmt_list_append(&function->body, msl_lower_statement(program, variable));
    } else {
      msl_stmt_list_append(&function->body, msl_lower_statement(program, child));
    }
  }
  function->body_lowered = 1;
  program->current_return_type = saved_return;
  // Without this the rest of the caller's body would see the template's parameters in place of its
  // own names.
  program->local_names = *saved;
  std::free(saved);
}

}  // namespace

// Returns the WGSL name of the instantiation that a call refers to, creating it on first use. The
// name is written into the caller's buffer. Null means that no instantiation was made or found,
// either because the call is not a template call or because a step failed.
const char* msl_instantiate_template_call(MslProgram* program, const MslNode* node, char* name, size_t capacity) {
  int32_t k = node->template_count;
  if (k <= 0) {
    // Templates are instantiated by the arguments written; none are deduced from the call's.
    for (int32_t i = 0; i < program->function_count; ++i) {
      // An ordinary function of this name can take the call, so missing template arguments are no
      // error.
      if (same(program->functions[i].msl_name, node->name)) return nullptr;
    }
    for (int32_t i = 0; i < program->template_count; ++i) {
      if (!same(program->templates[i].name, node->name)) continue;
      msl_lowering_errorf(program,
                          "function template '%s' is called without template arguments; write them, as in "
                          "%s<T>(...)",
                          node->name, node->name);
      break;
    }
    return nullptr;
  }
  if (!program->parser_arenas) return nullptr;
  int32_t used = k < kMslMaxTemplateParameters ? k : kMslMaxTemplateParameters;
  const MslTemplate* record = nullptr;
  for (int32_t i = 0; i < program->template_count && !record; ++i) {
    // Templates of the same name are told apart by their number of parameters alone.
    if (same(program->templates[i].name, node->name) && program->templates[i].parameter_count == used)
      record = &program->templates[i];
  }
  if (!record || !record->declaration) return nullptr;
  // The name is built from the template's name and its arguments: scale<float, 4> becomes
  // "scale__float__4". snprintf returns the length it would have needed, which may exceed the
  // buffer; the loops below then add nothing and the final terminator is clamped to the last byte.
  size_t length = static_cast<size_t>(std::snprintf(name, capacity, "%s", node->name));
  for (int32_t i = 0; i < used; ++i) {
    for (const char* piece = "__"; *piece && length + 1 < capacity; ++piece) name[length++] = *piece;
    for (const char* c = node->template_arguments[i]; *c && length + 1 < capacity; ++c) {
      // Characters other than letters and digits are dropped so that the result stays a valid
      // identifier: "packed_float3" adds "packedfloat3".
      if (std::isalnum(static_cast<unsigned char>(*c))) name[length++] = *c;
    }
  }
  name[length < capacity ? length : capacity - 1] = '\0';
  // A second call with the same arguments finds the first instantiation here and shares it instead
  // of defining the function twice.
  for (int32_t i = 0; i < program->function_count; ++i) {
    if (same(program->functions[i].wgsl_name, name)) return name;
  }
  Substitution with{record, node->template_arguments, used};
  MslNode* copy = copy_tree(program->parser_arenas, record->declaration, with, 0);
  if (!copy) return nullptr;
  MSL_SET_TEXT(copy->name, "%s", name);
  // With the template marks removed and the new name set, the copy stands as an ordinary function
  // declaration for the declaration lowering that follows.
  copy->template_flag = 0;
  copy->template_count = 0;
  int32_t before = program->function_count;
  msl_lower_declarations(program, copy);
  // Exactly one new record is expected, and only then does the index `before` belong to this
  // instantiation.
  if (program->function_count != before + 1) return nullptr;
  lower_instantiated_body(program, &program->functions[before], copy);
  return name;
}

// ---- Calls of the program's functions ----------------------------------------

namespace {

// Recognises both forms of an inline sampler argument: the name of a constexpr sampler and a
// sampler constructed directly in the call.
bool is_sampler_argument(const MslProgram* program, const MslNode* child) {
  if (child->kind == MSL_NODE_IDENTIFIER) return msl_is_constexpr_sampler_name(program, child->name);
  return (child->kind == MSL_NODE_CALL || child->kind == MSL_NODE_CONSTRUCT) &&
         (same(child->name, "sampler") || same(child->name, "metal::sampler"));
}

// The count must always agree. With `by_type` the type texts must be equal as well, so an argument
// that has no type yet fails that test.
bool arguments_match(const MslFunction& function, MslExpr* const* args, int32_t count, bool by_type) {
  if (function.helper_param_count != count) return false;
  if (!by_type) return true;
  for (int32_t i = 0; i < count; ++i) {
    if (!args[i] || !args[i]->type[0] || !same(args[i]->type, function.helper_params[i].msl_type)) return false;
  }
  return true;
}

const MslFunction* choose_overload(const MslProgram* program, const char* name, MslExpr* const* args, int32_t count) {
  const MslFunction* first = nullptr;
  int32_t matches = 0;
  for (int32_t i = 0; i < program->function_count; ++i) {
    if (same(program->functions[i].msl_name, name)) {
      if (!first) first = &program->functions[i];
      ++matches;
    }
  }
  // A single candidate is taken without looking at the arguments, which lets a call that relies on
  // default values through even though its count is too small.
  if (matches <= 1) return first;
  // The first pass wants exact types and the second only the right count. Given f(float) and
  // f(float2), a float2 argument picks the second in pass 0, while an untyped literal falls
  // through to pass 1 and picks the first.
  for (int pass = 0; pass < 2; ++pass) {
    for (int32_t i = 0; i < program->function_count; ++i) {
      const MslFunction& function = program->functions[i];
      if (same(function.msl_name, name) && arguments_match(function, args, count, pass == 0)) return &function;
    }
  }
  return first;
}

}  // namespace

// Builds the call node in stages: find the function by its WGSL name, collect the arguments that
// survive into WGSL, choose the overload, then add defaults, convert the arguments and record the
// call. The overload is chosen last because it needs the types of the lowered arguments. `lowered`
// holds the arguments the caller has already lowered, in source order.
MslExpr* msl_lower_user_call(MslProgram* program, const MslNode* node, const char* callee, MslExpr* const* lowered,
                             int32_t lowered_count) {
  auto* call = static_cast<MslCallExpr*>(msl_new_expr(program, MSL_EXPR_CALL));
  if (!call) return nullptr;
  MSL_SET_TEXT(call->callee, "%s", callee);
  int32_t target_index = -1;
  const MslFunction* target = nullptr;
  for (int32_t i = 0; i < program->function_count && !target; ++i) {
    if (same(program->functions[i].wgsl_name, callee)) {
      target = &program->functions[i];
      target_index = i;
    }
  }
  if (target && program->current_function && target_index < kMslMaxFunctions)
    program->current_function->calls_function[target_index] = 1;
  int32_t position = 0;
  // `position` counts arguments as written and moves on even after a `continue`, while arg_count
  // counts only those kept. The two drift apart once a layer argument is dropped, so formals and
  // `lowered` must be indexed by `position`.
  for (const MslNode* child = node->first_child; child; child = child->next_sibling, ++position) {
    if (is_sampler_argument(program, child)) {
      msl_lowering_error(program,
                         "inline sampler forwarding as a helper argument is unsupported: sampler "
                         "coordinate and mip state must remain at its sampling call");
      continue;
    }
    if (target && position < target->param_count) {
      const MslParam& formal = target->params[position];
      if (formal.is_layer_formal) {
        const MslParam* own =
            child->kind == MSL_NODE_IDENTIFIER ? msl_find_current_param(program, child->name) : nullptr;
        // A layer argument is not passed on in the WGSL call. The caller must name its own layer
        // formal; anything else is refused.
        if (!own || !own->is_layer_formal) msl_lowering_error(program, "layer helper requires a layer formal argument");
        continue;
      }
      if (formal.is_pointer_formal) {
        msl_lowering_error(program, "pointer helper forwarding is unsupported; bind the selected helper directly");
        continue;
      }
    }
    // Arguments the caller lowered already are not lowered again: nested calls would double the work.
    MslExpr* argument = position < lowered_count ? lowered[position] : msl_lower_expressions(program, child);
    if (call->arg_count < kMslMaxCallArguments) call->args[call->arg_count++] = argument;
  }
  // Instantiations are found by their own name; other calls choose among overloads.
  const MslFunction* chosen = target && !same(target->msl_name, node->name)
                                  ? target
                                  : choose_overload(program, node->name, call->args, call->arg_count);
  // The chosen function may be another overload than `target`, so the callee name is written
  // again. The recursion and undefined function checks later compare against this name.
  if (chosen) {
    MSL_SET_TEXT(call->callee, "%s", chosen->wgsl_name);
    if (!same(chosen->return_msl_type, "void")) MSL_SET_TEXT(call->type, "%s", chosen->return_msl_type);
    if (program->current_function) {
      // The function's place in the program's array is also its index in calls_function, so the
      // subtraction gives it directly.
      int32_t index = static_cast<int32_t>(chosen - program->functions);
      program->current_function->calls_function[index] = 1;
    }
    // Adds the defaults for trailing parameters: with three parameters and one argument, the
    // second and third are taken from the record, stopping at the first without a default. The
    // default's node itself goes into the call and is shared by all calls that use it, so it must
    // not be changed in place.
    while (call->arg_count < chosen->helper_param_count && call->arg_count < kMslMaxCallArguments) {
      MslExpr* fallback = chosen->helper_params[call->arg_count].default_value;
      if (!fallback) break;
      call->args[call->arg_count++] = fallback;
    }
    // Runs after the defaults are added so that they are converted to the parameter types too.
    for (int32_t i = 0; i < call->arg_count && i < chosen->helper_param_count; ++i)
      call->args[i] = msl_convert_expr(program, call->args[i], chosen->helper_params[i].msl_type);
  }
  // Keeps the caller's index and the call node for the later work on texture formats. Calls
  // lowered outside a function have no caller and are not recorded; when the table is full an
  // error is raised rather than losing a call silently.
  if (program->current_function) {
    if (program->call_record_count >= kMslMaxCallRecords) {
      msl_lowering_error(program, "function call limit exceeded while preserving texture format identity");
    } else {
      MslCallRecord& record = program->call_records[program->call_record_count++];
      record.caller = static_cast<int32_t>(program->current_function - program->functions);
      record.call = call;
    }
  }
  return call;
}
