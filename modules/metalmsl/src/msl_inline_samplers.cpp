// Inline Metal samplers: constexpr sampler state mapped to WebGPU sampler
// descriptions with their handle bindings, and the format-identity passes
// that carry a texture's format code down to the linear sampling emulation.
#include "msl_call_builders.h"
#include "msl_inline_samplers.h"

#include <cstdlib>
#include <cstring>

namespace {

// Wraps strcmp, so both pointers must be non-null, NUL-terminated strings.
bool same(const char* a, const char* b) { return std::strcmp(a, b) == 0; }

// The %s receives the argument text as apply_argument holds it, after a leading "metal::" is
// removed.
constexpr const char* kStateError = "inline sampler state '%s' cannot be represented by a WebGPU sampler";

// Pairs a compare_func value as Metal spells it with the WebGPU compare name stored in the
// sampler; the spellings differ in underscore against hyphen.
struct CompareRow {
  const char* metal;
  const char* webgpu;
};

constexpr CompareRow kCompares[] = {
    {"never", "never"},
    {"less", "less"},
    {"equal", "equal"},
    {"less_equal", "less-equal"},
    {"greater", "greater"},
    {"not_equal", "not-equal"},
    {"greater_equal", "greater-equal"},
    {"always", "always"},
};

// Accepts the two values that Metal and WebGPU spell alike, so callers can store the text
// unchanged.
bool is_filter(const char* value) { return same(value, "nearest") || same(value, "linear"); }

// Marks only a direct use by the function being lowered. Outside a function, or with an index out
// of range, it does nothing. The last loop of msl_run_format_passes later spreads these marks from
// callees to callers.
void use_sampler(MslProgram* program, int32_t index) {
  if (program->current_function && index >= 0 && index < kMslMaxInlineSamplers)
    program->current_function->uses_inline_sampler[index] = 1;
}

// Builds the expression that refers to a sampler by its binding name and records the use as a side
// effect, so call it only where the sampler is really used. The index must already be valid,
// because the table is read before any check.
MslExpr* handle_of(MslProgram* program, int32_t index) {
  const MslInlineSampler& sampler = program->inline_samplers[index];
  const char* name = sampler.handle_index >= 0 && sampler.handle_index < program->texture_binding_count
                         ? program->texture_bindings[sampler.handle_index].name
                         : "";
  use_sampler(program, index);
  return msl_name_expr(program, name, "sampler");
}

// Applies one argument; returns its category bits (0 after an error).
int32_t apply_argument(MslProgram* program, MslInlineSampler* sampler, const MslNode* argument) {
  // Anything that is not an identifier, call or constructor gets a fixed text without "::", so it
  // falls into the branch below and is reported as an error.
  char text[160];
  bool named =
      argument->kind == MSL_NODE_IDENTIFIER || argument->kind == MSL_NODE_CALL || argument->kind == MSL_NODE_CONSTRUCT;
  MSL_SET_TEXT(text, "%s", named ? argument->name : "nonconstant expression");
  // The qualifier has to go before the search for "::", or "metal::filter::linear" would give the
  // category "metal". Source and destination overlap, hence memmove; the +1 carries the
  // terminating NUL along.
  if (std::strncmp(text, "metal::", 7) == 0) std::memmove(text, text + 7, std::strlen(text + 7) + 1);
  const char* separator = std::strstr(text, "::");
  if (!separator) {
    const MslNode* value = argument->first_child;
    // The one accepted form without "::" is max_anisotropy(n) with a single integer literal from 1
    // to 16. A named constant or an expression is rejected even if its value would fit.
    bool anisotropy = same(text, "max_anisotropy") && argument->kind == MSL_NODE_CALL && value &&
                      !value->next_sibling && value->kind == MSL_NODE_INT_LITERAL && value->int_value >= 1 &&
                      value->int_value <= 16;
    if (!anisotropy) {
      msl_lowering_errorf(program, kStateError, text);
      return 0;
    }
    sampler->max_anisotropy = static_cast<int32_t>(value->int_value);
    return 128;
  }
  // The category buffer holds 31 characters plus the NUL. A longer category is reported as an
  // error rather than truncated, since a cut-off name could be mistaken for another.
  size_t category_length = static_cast<size_t>(separator - text);
  if (category_length >= 32) {
    msl_lowering_errorf(program, kStateError, text);
    return 0;
  }
  char category[32];
  MSL_SET_TEXT(category, "%.*s", static_cast<int>(category_length), text);
  const char* value = separator + 2;
  char address[16];
  if (same(category, "coord") && (same(value, "normalized") || same(value, "pixel"))) {
    MSL_SET_TEXT(sampler->coord, "%s", value);
    return 1;
  }
  if (same(category, "filter") && is_filter(value)) {
    MSL_SET_TEXT(sampler->mag_filter, "%s", value);
    MSL_SET_TEXT(sampler->min_filter, "%s", value);
    // Each state has its own bit: coord 1, mag 2, min 4, mip 8, the address axes 16, 32 and 64,
    // anisotropy 128, compare 256. A category that sets several states returns all their bits,
    // which lets the caller see that filter::linear (6) overlaps mag_filter::nearest (2).
    return 2 | 4;
  }
  if (same(category, "mag_filter") && is_filter(value)) {
    MSL_SET_TEXT(sampler->mag_filter, "%s", value);
    return 2;
  }
  if (same(category, "min_filter") && is_filter(value)) {
    MSL_SET_TEXT(sampler->min_filter, "%s", value);
    return 4;
  }
  if (same(category, "mip_filter") && (same(value, "none") || is_filter(value))) {
    bool none = same(value, "none");
    // WebGPU has no "none" mipmap filter, so "nearest" is stored and mip_none keeps the
    // difference. Later checks must read mip_none, as the filter text alone can't tell the two
    // apart.
    MSL_SET_TEXT(sampler->mipmap_filter, "%s", none ? "nearest" : value);
    sampler->mip_none = none ? 1 : 0;
    return 8;
  }
  bool axis_category = same(category, "address") || same(category, "s_address") || same(category, "t_address") ||
                       same(category, "r_address");
  // An address value without a mapping, such as clamp_to_zero, fails this test and falls through
  // to the error at the end.
  if (axis_category && msl_sampler_address_mode(address, value)) {
    if (same(category, "address") || same(category, "s_address")) MSL_SET_TEXT(sampler->address_u, "%s", address);
    if (same(category, "address") || same(category, "t_address")) MSL_SET_TEXT(sampler->address_v, "%s", address);
    if (same(category, "address") || same(category, "r_address")) MSL_SET_TEXT(sampler->address_w, "%s", address);
    // address sets all three axes and returns 112, so a following t_address (32) counts as an
    // overlap.
    return same(category, "address")     ? 16 | 32 | 64
           : same(category, "s_address") ? 16
           : same(category, "t_address") ? 32
                                         : 64;
  }
  if (same(category, "compare_func")) {
    for (const CompareRow& row : kCompares) {
      if (same(row.metal, value)) {
        MSL_SET_TEXT(sampler->compare, "%s", row.webgpu);
        return 256;
      }
    }
  }
  msl_lowering_errorf(program, kStateError, text);
  return 0;
}

// Runs once every argument is applied, because the arguments may come in any order and these rules
// span several states. Each rule reports on its own, so one sampler can raise more than one error.
void check_combination(MslProgram* program, const MslInlineSampler& s) {
  if (s.mip_none && !same(s.mag_filter, s.min_filter))
    msl_lowering_error(program,
                       "inline sampler mip_filter::none with differing min/mag filters is unsupported: "
                       "level-zero WebGPU sampling cannot preserve Metal's derivative-selected filter");
  if (s.max_anisotropy > 1 && (!same(s.mag_filter, "linear") || !same(s.min_filter, "linear") ||
                               !same(s.mipmap_filter, "linear") || s.mip_none))
    msl_lowering_error(program,
                       "inline sampler max_anisotropy above one requires linear min, mag and mip filters "
                       "in WebGPU");
  // All three axes must clamp, even if the sampler is only used with 2D textures. The defaults
  // meet the pixel rule: sampler(coord::pixel) passes, while adding mip_filter::nearest clears
  // mip_none and fails.
  bool clamped =
      same(s.address_u, "clamp-to-edge") && same(s.address_v, "clamp-to-edge") && same(s.address_w, "clamp-to-edge");
  if (same(s.coord, "pixel") && (!s.mip_none || !same(s.mag_filter, s.min_filter) || !clamped))
    msl_lowering_error(program,
                       "inline sampler coord::pixel requires equal min/mag filters, mip_filter::none and "
                       "clamp_to_edge addressing");
}

}  // namespace

// The destination must have room for 16 bytes; the longest modes take 13 characters plus the NUL.
// Returns 0 and leaves the destination untouched for a mode it doesn't map.
int msl_sampler_address_mode(char* destination, const char* value) {
  const char* mode = same(value, "clamp_to_edge")     ? "clamp-to-edge"
                     : same(value, "repeat")          ? "repeat"
                     : same(value, "mirrored_repeat") ? "mirror-repeat"
                                                      : nullptr;
  if (!mode) return 0;
  std::snprintf(destination, 16, "%s", mode);
  return 1;
}

void msl_report_sampler_state(MslProgram* program, const char* argument) {
  msl_lowering_errorf(program, kStateError, argument);
}

// Registers a sampler once and creates its binding. The key is the declaration node if there is
// one, otherwise the constructor node, so lowering the same node again reuses the entry. The first
// mapping of a declaration returns null, as does a rejected sampler, so null alone doesn't signal
// an error.
MslExpr* msl_map_inline_sampler(MslProgram* program, const MslNode* constructor, const MslNode* declaration) {
  for (int32_t i = 0; i < program->inline_sampler_count; ++i) {
    const MslInlineSampler& existing = program->inline_samplers[i];
    if ((declaration && existing.declaration == declaration) || (!declaration && existing.constructor == constructor))
      return handle_of(program, i);
  }
  if (declaration && (!declaration->type.is_constexpr || declaration->type.array || declaration->type.pointer ||
                      declaration->type.reference)) {
    msl_lowering_error(program, "inline sampler declarations require a scalar constexpr sampler with constant state");
    return nullptr;
  }
  if (!constructor || (constructor->kind != MSL_NODE_CONSTRUCT && constructor->kind != MSL_NODE_CALL) ||
      (!same(constructor->name, "sampler") && !same(constructor->name, "metal::sampler"))) {
    msl_lowering_error(program,
                       "inline sampler requires a sampler constructor with constant state; sampler "
                       "aliases and runtime state are unsupported");
    return nullptr;
  }
  // Both tables are checked before either is changed, because a sampler takes one slot in each:
  // its state here and its handle among the texture bindings.
  if (program->inline_sampler_count >= kMslMaxInlineSamplers ||
      program->texture_binding_count >= kMslMaxTextureBindings) {
    msl_lowering_error(program, "inline sampler exceeds the module texture and sampler binding limit");
    return nullptr;
  }
  // The slot is taken before the arguments are read. An argument error doesn't undo it, so a later
  // lookup of the same node finds this entry instead of reporting the errors again.
  int32_t index = program->inline_sampler_count++;
  MslInlineSampler& sampler = program->inline_samplers[index];
  sampler = MslInlineSampler{};
  sampler.declaration = declaration;
  sampler.constructor = constructor;
  // These are Metal's defaults for states the constructor leaves out. The compare text gets no
  // default here, since its being empty is what selects a plain sampler below.
  MSL_SET_TEXT(sampler.mag_filter, "nearest");
  MSL_SET_TEXT(sampler.min_filter, "nearest");
  MSL_SET_TEXT(sampler.mipmap_filter, "nearest");
  sampler.mip_none = 1;
  MSL_SET_TEXT(sampler.address_u, "clamp-to-edge");
  MSL_SET_TEXT(sampler.address_v, "clamp-to-edge");
  MSL_SET_TEXT(sampler.address_w, "clamp-to-edge");
  MSL_SET_TEXT(sampler.coord, "normalized");
  int32_t seen = 0;
  for (const MslNode* argument = constructor->first_child; argument; argument = argument->next_sibling) {
    int32_t bits = apply_argument(program, &sampler, argument);
    // For example, filter::linear followed by min_filter::nearest gives 4 & 6 = 4 and is reported.
    // The loop carries on, so further bad arguments are reported too.
    if (bits & seen) msl_lowering_error(program, "inline sampler repeats or overlaps a state category");
    seen |= bits;
  }
  check_combination(program, sampler);
  MslTextureBinding& handle = program->texture_bindings[program->texture_binding_count];
  handle = MslTextureBinding{};
  handle.group = 0;
  // The counter is shared with the format uniforms made in msl_run_format_passes, which keeps the
  // numbers in group 0 distinct between the two.
  handle.binding = program->next_binding++;
  handle.source_index = -1;
  MSL_SET_TEXT(handle.name, "_tarvo_sampler_%d", index);
  // Any compare_func, even never, leaves text in compare and so makes this a comparison sampler,
  // which is a separate type in WGSL.
  MSL_SET_TEXT(handle.wgsl_type, "%s", sampler.compare[0] ? "sampler_comparison" : "sampler");
  MSL_SET_TEXT(handle.kind, "sampler");
  // The handle index must be set before handle_of runs, as it takes the binding's name from there.
  sampler.handle_index = program->texture_binding_count++;
  // A declaration isn't a use, so no function is marked; later mentions of its name go through
  // msl_constexpr_sampler_use. A constructor written in place is used right here and needs its
  // handle at once.
  if (declaration) return nullptr;
  return handle_of(program, index);
}

// Finds the sampler state behind a generated binding name such as "_tarvo_sampler_0", not behind
// the name in the Metal source. The index pointer may be null and is written only on a match.
const MslInlineSampler* msl_inline_sampler_named(const MslProgram* program, const char* name, int32_t* index) {
  for (int32_t i = 0; i < program->inline_sampler_count; ++i) {
    const MslInlineSampler& sampler = program->inline_samplers[i];
    if (sampler.handle_index >= 0 && sampler.handle_index < program->texture_binding_count &&
        same(program->texture_bindings[sampler.handle_index].name, name)) {
      if (index) *index = i;
      return &sampler;
    }
  }
  return nullptr;
}

// Samplers constructed in place have no declaration and are skipped. Unlike
// msl_constexpr_sampler_use, this doesn't mark the sampler as used.
bool msl_is_constexpr_sampler_name(const MslProgram* program, const char* name) {
  for (int32_t i = 0; i < program->inline_sampler_count; ++i) {
    const MslNode* declaration = program->inline_samplers[i].declaration;
    if (declaration && same(declaration->name, name)) return true;
  }
  return false;
}

// A use of a constexpr sampler's name resolves to its handle.
MslExpr* msl_constexpr_sampler_use(MslProgram* program, const char* name) {
  // Searches from the newest entry back, so when several declarations share a name, the one mapped
  // last is chosen.
  for (int32_t i = program->inline_sampler_count - 1; i >= 0; --i) {
    const MslNode* declaration = program->inline_samplers[i].declaration;
    if (declaration && same(declaration->name, name)) return handle_of(program, i);
  }
  return nullptr;
}

// Testing min_filter is enough because check_combination reports differing min and mag filters
// when mip_none is set. sampler(filter::linear) qualifies through the default mip_none; adding
// mip_filter::linear clears it and the sampler no longer does.
bool msl_is_emulated_sampler(const MslInlineSampler& sampler) {
  return sampler.mip_none && sampler.max_anisotropy <= 1 && same(sampler.min_filter, "linear");
}

// ---- Format passes ----------------------------------------------------------

namespace {

// Returns null when no parameter has the name; if several do, the last one is returned.
MslParam* formal_named(MslFunction& function, const char* name) {
  MslParam* found = nullptr;
  for (int32_t i = 0; i < function.param_count; ++i) {
    if (same(function.params[i].name, name)) found = &function.params[i];
  }
  return found;
}

// Looks at both the WGSL and the Metal type text, so a match in either is enough; "depth" covers
// Metal's depth textures such as depth2d.
bool is_texture_formal(const MslParam& param) {
  return std::strncmp(param.wgsl_type, "texture_", 8) == 0 || std::strncmp(param.msl_type, "texture", 7) == 0 ||
         std::strncmp(param.msl_type, "depth", 5) == 0;
}

}  // namespace

// Works in three steps over the whole program, so it needs all functions and call records in
// place. The need for a format code moves from callees up to callers, stage functions then get a
// uniform for it, and finally sampler use is spread up the call graph.
void msl_run_format_passes(MslProgram* program) {
  // A round is sure to carry the need up only one call, since records may come in any order. With
  // A calling B, B calling C and the records in that order, round one marks B and round two marks
  // A. One round per function covers the longest chain without recursion.
  for (int32_t round = 0; round < program->function_count; ++round) {
    for (int32_t r = 0; r < program->call_record_count; ++r) {
      MslCallRecord& record = program->call_records[r];
      MslFunction* callee = nullptr;
      for (int32_t f = 0; f < program->function_count && !callee; ++f) {
        if (same(program->functions[f].wgsl_name, record.call->callee)) callee = &program->functions[f];
      }
      // Calls whose name matches no function in the program have no formals to read and are
      // skipped.
      if (!callee || record.caller < 0 || record.caller >= program->function_count) continue;
      MslFunction& caller = program->functions[record.caller];
      for (int32_t p = 0; p < record.call->arg_count && p < callee->param_count; ++p) {
        MslParam* formal = formal_named(*callee, callee->params[p].name);
        if (!formal || !is_texture_formal(*formal) || !formal->needs_format_identity) continue;
        MslExpr* argument = record.call->args[p];
        const char* argument_name =
            argument && argument->kind == MSL_EXPR_NAME ? static_cast<MslNameExpr*>(argument)->text : nullptr;
        MslParam* own = argument_name ? formal_named(caller, argument_name) : nullptr;
        // The argument must be the bare name of one of the caller's own texture parameters. Any
        // other expression offers no formal through which the format code could be passed on.
        if (!own || !is_texture_formal(*own)) {
          msl_lowering_error(program,
                             "texture helper forwarding requires a texture formal with preserved format identity");
          continue;
        }
        // Marking the caller's formal lets the next round continue to its own callers; the flag on
        // the call records which argument needs its format code.
        own->needs_format_identity = 1;
        record.call->arg_flags[p] = 1;
      }
    }
  }
  for (int32_t f = 0; f < program->function_count; ++f) {
    MslFunction& function = program->functions[f];
    // Only functions with a stage get a uniform; other functions depend on their callers for the
    // code. This must follow the loop above, which may mark a stage function's formal only in its
    // last rounds.
    if (!function.stage[0]) continue;
    for (int32_t p = 0; p < function.param_count; ++p) {
      MslParam& formal = function.params[p];
      if (!is_texture_formal(formal) || !formal.needs_format_identity) continue;
      char name[160];
      MSL_SET_TEXT(name, "_msl_format_%s", formal.name);
      // The name depends on the formal alone, so two stage functions that both have a parameter
      // tex share the single binding _msl_format_tex.
      const MslBufferBinding* existing = nullptr;
      for (int32_t b = 0; b < program->buffer_binding_count && !existing; ++b) {
        if (same(program->buffer_bindings[b].name, name)) existing = &program->buffer_bindings[b];
      }
      if (existing) {
        formal.format_binding = existing->binding;
        continue;
      }
      // Goes on to the next formal after the error, since that one may still find an existing
      // binding by name and need no new slot.
      if (program->buffer_binding_count >= kMslMaxBufferBindings) {
        msl_lowering_error(program, "texture format binding limit exceeded");
        continue;
      }
      MslBufferBinding& binding = program->buffer_bindings[program->buffer_binding_count++];
      binding = MslBufferBinding{};
      binding.group = 0;
      binding.binding = program->next_binding++;
      binding.source_index = -1;
      MSL_SET_TEXT(binding.address_space, "uniform");
      binding.read_only = 1;
      MSL_SET_TEXT(binding.name, "%s", name);
      MSL_SET_TEXT(binding.wgsl_type, "u32");
      MSL_SET_TEXT(binding.stage, "%s", function.stage);
      formal.format_binding = binding.binding;
    }
  }
  // Gives each function the samplers used by the functions it calls, directly or through others.
  // Flags are only ever added, so rounds after everything has settled change nothing, and
  // recursive calls do no harm.
  for (int32_t round = 0; round < program->function_count; ++round) {
    for (int32_t f = 0; f < program->function_count; ++f) {
      MslFunction& function = program->functions[f];
      for (int32_t g = 0; g < program->function_count && g < kMslMaxFunctions; ++g) {
        if (!function.calls_function[g]) continue;
        for (int32_t s = 0; s < kMslMaxInlineSamplers; ++s)
          function.uses_inline_sampler[s] |= program->functions[g].uses_inline_sampler[s];
      }
    }
  }
}
