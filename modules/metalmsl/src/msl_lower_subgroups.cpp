// SIMD-group and quad operations that WGSL's subgroup extension lacks,
// built from quad swaps, shuffles and generated support functions. The
// support functions read the module-scope copies of the subgroup builtins
// that the entry points fill in their prologue.
#include "msl_call_builders.h"
#include "msl_type_names.h"

#include <cstring>

namespace {

// Turns one Metal subgroup or quad call, picked by name and argument count, into a WGSL
// expression. msl_lower_subgroup_call tests the names in turn: some become builtin calls or
// operators directly, while others register WGSL helper text specialised by scalar type and return
// a call of it. Several quad helpers call _msl_quad_shuffle_ of their type, so a branch that emits
// such a helper has to register that one as well. Where a position in the quad is needed, it is
// the subgroup lane id modulo 4. A call that matches nothing registers nothing and yields null.
bool same(const char* a, const char* b) { return std::strcmp(a, b) == 0; }

bool contains(const char* text, const char* piece) { return std::strstr(text, piece) != nullptr; }

// The scalar WGSL type of a, or null when it is no i32, u32 or f32 scalar.
const char* scalar_wgsl(const MslExpr* a) {
  MslVectorType vector;
  if (!a || !msl_parse_vector_type(a->type, &vector) || vector.width != 1) return nullptr;
  const char* wgsl = msl_resolve_type_name(a->type);
  if (same(wgsl, "i32") || same(wgsl, "u32") || same(wgsl, "f32")) return wgsl;
  return nullptr;
}

// `a` only lends its type to the result and is not passed on; the arguments are x, y and z. That
// is why callers that pass the value itself name it twice. A null `a` leaves the type unset.
MslExpr* call_named(MslProgram* program, const char* name, const MslExpr* a, MslExpr* x, MslExpr* y = nullptr,
                    MslExpr* z = nullptr) {
  MslExpr* call = msl_call4(program, name, x, y, z);
  if (a) msl_set_type(call, a->type);
  return call;
}

// The generated helpers declare their lane, shift and mask parameters as u32, and WGSL converts no
// typed integer implicitly, so an int argument needs this explicit conversion.
MslExpr* as_u32(MslProgram* program, MslExpr* value) {
  MslExpr* call = msl_call4(program, "u32", value);
  msl_set_type(call, "uint");
  return call;
}

MslExpr* lane_name(MslProgram* program) { return msl_name_expr(program, "subgroup_invocation_id", "uint"); }

// Reads v from quad position `lane` using swaps alone. The XOR of the wanted and own positions
// names the swap: 0 is the lane itself, 1 is X, 2 is Y and 3 is diagonal. For example, position 1
// asking for lane 2 gets want = 3, the diagonal neighbour. This mapping holds for `lane` from 0 to
// 3. Several branches register the same function, and WGSL rejects two functions of one name, so
// the text must stay identical for a given type.
void register_quad_shuffle(MslProgram* program, const char* t) {
  char name[64];
  MSL_SET_TEXT(name, "_msl_quad_shuffle_%s", t);
  msl_register_support_functionf(
      program, name,
      "fn _msl_quad_shuffle_%s(v: %s, lane: u32) -> %s {\n"
      "    let me: u32 = subgroup_invocation_id & 3u;\n"
      "    let want: u32 = lane ^ me;\n"
      "    let v1 = quadSwapX(v);\n"
      "    let v2 = quadSwapY(v);\n"
      "    let v3 = quadSwapDiagonal(v);\n"
      "    return select(select(v, v1, want == 1u), select(v2, v3, want == 3u), want >= 2u);\n"
      "}",
      t, t, t);
}

// Joins the lane's own value with those of its three neighbours, so each of the four values enters
// once. The node `a` is shared by four places in the tree, so changing it in place later would
// change all of them.
MslExpr* quad_swap_chain(MslProgram* program, const char* op, MslExpr* a) {
  MslExpr* x = msl_new_infix(program, op, a, call_named(program, "quadSwapX", a, a));
  MslExpr* y = msl_new_infix(program, op, x, call_named(program, "quadSwapY", a, a));
  return msl_new_infix(program, op, y, call_named(program, "quadSwapDiagonal", a, a));
}

// Quad swaps take no bool, so the vote carries each flag as a u32 bit.
MslExpr* quad_vote(MslProgram* program, bool all, MslExpr* a) {
  // WGSL's select takes the value for false first, so a true flag becomes 1.
  MslExpr* flag =
      msl_call4(program, "select", msl_name_expr(program, "0u", "uint"), msl_name_expr(program, "1u", "uint"), a);
  // The type has to be set before the chain is built, because call_named copies it from the flag
  // to each swap.
  msl_set_type(flag, "uint");
  // With flags 1, 1, 1, 0 the AND gives 0, so "all" is false, while the OR gives 1, so "any" is
  // true.
  MslExpr* votes = quad_swap_chain(program, all ? "&" : "|", flag);
  MslExpr* vote = msl_new_infix(program, "!=", votes, msl_name_expr(program, "0u", "uint"));
  msl_set_type(vote, "bool");
  return vote;
}

struct QuadReduction {
  const char* name;
  const char* op;
  // True when `op` is the name of a WGSL function to call, as in min(a, b), and false when it is
  // an infix operator.
  bool function;
};

constexpr QuadReduction kReductions[] = {
    {"quad_sum", "+", false}, {"quad_product", "*", false}, {"quad_and", "&", false},  {"quad_or", "|", false},
    {"quad_xor", "^", false}, {"quad_min", "min", true},    {"quad_max", "max", true},
};

MslExpr* combine(MslProgram* program, const QuadReduction& row, MslExpr* left, MslExpr* right) {
  if (row.function) return msl_call4(program, row.op, left, right);
  return msl_new_infix(program, row.op, left, right);
}

}  // namespace

MslExpr* msl_lower_subgroup_call(MslProgram* program, const char* n, MslExpr* const* v, int32_t count) {
  // All three slots are read before `count` is looked at, so the caller must pass an array of at
  // least three entries even for a call without arguments.
  MslExpr* a = v[0];
  MslExpr* b = v[1];
  MslExpr* c = v[2];
  // Any name without "down" gets "up", so the value means something only in branches whose names
  // contain one of the two.
  const char* direction = contains(n, "down") ? "down" : "up";
  bool quad_form = std::strncmp(n, "quad_", 5) == 0;
  // Branches that generate typed helper text require t. A null t, as for a vector or a bool, skips
  // them, while branches that need only builtins still apply. A quad_ name inspects the first slot
  // even when count is 0, so that slot must then be null or a valid expression.
  const char* t = quad_form || count > 0 ? scalar_wgsl(a) : nullptr;
  char name[96];

  // The ballot is a vec4 of u32 words; x holds the bits of lanes 0 to 31.
  if (count == 0 && same(n, "simd_active_threads_mask"))
    return msl_member_expr(program, msl_call4(program, "subgroupBallot", msl_bool_literal(program, true)), "x");
  if (count == 3 && t && (same(n, "simd_shuffle_and_fill_up") || same(n, "simd_shuffle_and_fill_down"))) {
    MSL_SET_TEXT(name, "_msl_simd_fill_%s_%s", direction, t);
    if (same(direction, "down"))
      msl_register_support_functionf(program, name,
                                     "fn %s(v: %s, fill: %s, delta: u32) -> %s {\n"
                                     "    let target = subgroup_invocation_id + delta;\n"
                                     "    if (target >= subgroup_size) { return fill; }\n"
                                     "    return subgroupShuffle(v, target);\n"
                                     "}",
                                     name, t, t, t);
    else
      msl_register_support_functionf(program, name,
                                     "fn %s(v: %s, fill: %s, delta: u32) -> %s {\n"
                                     "    if (delta > subgroup_invocation_id) { return fill; }\n"
                                     "    return subgroupShuffle(v, subgroup_invocation_id - delta);\n"
                                     "}",
                                     name, t, t, t);
    return call_named(program, name, a, a, b, as_u32(program, c));
  }
  if (count == 2 && t && (same(n, "simd_shuffle_rotate_up") || same(n, "simd_shuffle_rotate_down"))) {
    // Direction and type are both part of the name, since each combination has a different body or
    // signature.
    MSL_SET_TEXT(name, "_msl_simd_rotate_%s_%s", direction, t);
    // Down reads from a higher lane and up from a lower one, both wrapping at the subgroup size.
    // With size 8, lane 1 and n = 3, down reads lane 4 and up reads lane (1 + 8 - 3) % 8 = 6. Up
    // reduces n first so that the unsigned subtraction cannot go below zero. The doubled percent
    // signs are printf escapes for WGSL's remainder operator.
    if (same(direction, "down"))
      msl_register_support_functionf(program, name,
                                     "fn %s(v: %s, n: u32) -> %s {\n"
                                     "    let target = (subgroup_invocation_id + n) %% subgroup_size;\n"
                                     "    return subgroupShuffle(v, target);\n"
                                     "}",
                                     name, t, t);
    else
      msl_register_support_functionf(program, name,
                                     "fn %s(v: %s, n: u32) -> %s {\n"
                                     "    let m = n %% subgroup_size;\n"
                                     "    let target = (subgroup_invocation_id + subgroup_size - m) %% subgroup_size;\n"
                                     "    return subgroupShuffle(v, target);\n"
                                     "}",
                                     name, t, t);
    return call_named(program, name, a, a, as_u32(program, b));
  }
  // quadBroadcast requires a constant lane index, which the literal 0 satisfies.
  if (count == 1 && same(n, "quad_broadcast_first"))
    return call_named(program, "quadBroadcast", a, a, msl_untyped_int(program, 0));
  if (count == 0 && same(n, "quad_is_first"))
    return msl_new_infix(program, "==", msl_new_infix(program, "%", lane_name(program), msl_untyped_int(program, 4)),
                         msl_untyped_int(program, 0));
  if (count == 1 && (same(n, "quad_all") || same(n, "quad_any"))) return quad_vote(program, same(n, "quad_all"), a);
  if (count == 2 && same(n, "quad_shuffle_xor")) {
    // A literal mask of 1, 2 or 3 is exactly one swap, so it needs no helper and also works for
    // types that scalar_wgsl turns down. Other masks, including a literal 0, need the typed helper
    // below.
    if (b && b->kind == MSL_EXPR_INT) {
      int64_t mask = static_cast<MslIntExpr*>(b)->value;
      const char* swap = mask == 1 ? "quadSwapX" : mask == 2 ? "quadSwapY" : mask == 3 ? "quadSwapDiagonal" : nullptr;
      if (swap) return call_named(program, swap, a, a);
    }
    if (t) {
      register_quad_shuffle(program, t);
      MSL_SET_TEXT(name, "_msl_quad_shuffle_xor_%s", t);
      // The shuffle XORs the lane with `me` again, which leaves the masked value as the choice of
      // swap: mask 5 becomes 1, the X swap.
      msl_register_support_functionf(program, name,
                                     "fn %s(v: %s, mask: u32) -> %s {\n"
                                     "    let me: u32 = subgroup_invocation_id & 3u;\n"
                                     "    return _msl_quad_shuffle_%s(v, me ^ (mask & 3u));\n"
                                     "}",
                                     name, t, t, t);
      return call_named(program, name, a, a, as_u32(program, b));
    }
  }
  if (count == 2 && t && same(n, "quad_shuffle")) {
    register_quad_shuffle(program, t);
    // Must spell the same name that register_quad_shuffle builds, as the call refers to that
    // function directly.
    MSL_SET_TEXT(name, "_msl_quad_shuffle_%s", t);
    return call_named(program, name, a, a, as_u32(program, b));
  }
  if (count == 2 && t &&
      (same(n, "quad_shuffle_up") || same(n, "quad_shuffle_down") || same(n, "quad_shuffle_rotate_up") ||
       same(n, "quad_shuffle_rotate_down"))) {
    register_quad_shuffle(program, t);
    MSL_SET_TEXT(name, "_msl_quad_shuffle_%s_%s", direction, t);
    // The plain and rotate names share one helper per direction, and the source position wraps
    // within the quad. With delta 1, down at position 3 reads 0, and up at position 0 reads (0 + 4
    // - 1) & 3 = 3. Adding 4 before subtracting keeps the unsigned value from wrapping below zero.
    msl_register_support_functionf(program, name,
                                   "fn %s(v: %s, delta: u32) -> %s {\n"
                                   "    let me: u32 = subgroup_invocation_id & 3u;\n"
                                   "%s"
                                   "    return _msl_quad_shuffle_%s(v, target);\n"
                                   "}",
                                   name, t, t,
                                   same(direction, "down") ? "    let target: u32 = (me + delta) & 3u;\n"
                                                           : "    let target: u32 = (me + 4u - (delta & 3u)) & 3u;\n",
                                   t);
    return call_named(program, name, a, a, as_u32(program, b));
  }
  if (count == 3 && t && (same(n, "quad_shuffle_and_fill_up") || same(n, "quad_shuffle_and_fill_down"))) {
    register_quad_shuffle(program, t);
    MSL_SET_TEXT(name, "_msl_quad_shuffle_and_fill_%s_%s", direction, t);
    bool down = same(direction, "down");
    msl_register_support_functionf(
        program, name,
        "fn %s(v: %s, fill: %s, delta: u32) -> %s {\n"
        "    let me: u32 = subgroup_invocation_id & 3u;\n"
        "    let d: u32 = delta & 3u;\n"
        "%s"
        "    return _msl_quad_shuffle_%s(v, %s);\n"
        "}",
        name, t, t, t, down ? "    if (me + d >= 4u) { return fill; }\n" : "    if (d > me) { return fill; }\n", t,
        down ? "me + d" : "me - d");
    return call_named(program, name, a, a, b, as_u32(program, c));
  }
  if (count == 1 && t &&
      (same(n, "quad_prefix_inclusive_sum") || same(n, "quad_prefix_exclusive_sum") ||
       same(n, "quad_prefix_inclusive_product") || same(n, "quad_prefix_exclusive_product"))) {
    register_quad_shuffle(program, t);
    bool inclusive = contains(n, "_inclusive_");
    bool sum = contains(n, "_sum");
    const char* o = sum ? "+" : "*";
    // The name must tell apart inclusive and exclusive, sum and product, and the type, because
    // each combination has its own body.
    MSL_SET_TEXT(name, "_msl_quad_prefix_%s_%s_%s", inclusive ? "incl" : "excl", sum ? "sum" : "prod", t);
    // Every lane gathers the quad's values, forms the prefix results s0 to s3 and selects the one
    // for its own position. For a sum over 1, 2, 3, 4 the inclusive results are 1, 3, 6, 10 and
    // the exclusive ones 0, 1, 3, 6. The exclusive form never reads position 3, whose value no
    // result includes.
    if (inclusive) {
      msl_register_support_functionf(
          program, name,
          "fn %s(v: %s) -> %s {\n"
          "    let me: u32 = subgroup_invocation_id & 3u;\n"
          "    let v0 = _msl_quad_shuffle_%s(v, 0u);\n"
          "    let v1 = _msl_quad_shuffle_%s(v, 1u);\n"
          "    let v2 = _msl_quad_shuffle_%s(v, 2u);\n"
          "    let v3 = _msl_quad_shuffle_%s(v, 3u);\n"
          "    let s0 = v0;\n"
          "    let s1 = v0 %s v1;\n"
          "    let s2 = v0 %s v1 %s v2;\n"
          "    let s3 = v0 %s v1 %s v2 %s v3;\n"
          "    return select(select(s0, s1, me == 1u), select(s2, s3, me == 3u), me >= 2u);\n"
          "}",
          name, t, t, t, t, t, t, o, o, o, o, o, o);
    } else {
      bool f = same(t, "f32");
      // Position 0 has nothing before it and gets the identity. The integer spelling fits both i32
      // and u32, because s0 is declared with the type.
      const char* identity = sum ? (f ? "0.0" : "0") : (f ? "1.0" : "1");
      msl_register_support_functionf(
          program, name,
          "fn %s(v: %s) -> %s {\n"
          "    let me: u32 = subgroup_invocation_id & 3u;\n"
          "    let v0 = _msl_quad_shuffle_%s(v, 0u);\n"
          "    let v1 = _msl_quad_shuffle_%s(v, 1u);\n"
          "    let v2 = _msl_quad_shuffle_%s(v, 2u);\n"
          "    let s0: %s = %s;\n"
          "    let s1 = v0;\n"
          "    let s2 = v0 %s v1;\n"
          "    let s3 = v0 %s v1 %s v2;\n"
          "    return select(select(s0, s1, me == 1u), select(s2, s3, me == 3u), me >= 2u);\n"
          "}",
          name, t, t, t, t, t, t, identity, o, o, o);
    }
    return call_named(program, name, a, a);
  }
  if (count == 1 && same(n, "quad_ballot")) {
    // The argument is a bool, for which t is null, so the u32 shuffle is registered by its literal
    // type name. Flags 1, 0, 1, 1 for positions 0 to 3 give 1 + 4 + 8 = 13.
    register_quad_shuffle(program, "u32");
    msl_register_support_function(program, "_msl_quad_ballot",
                                  "fn _msl_quad_ballot(v: bool) -> u32 {\n"
                                  "    let u: u32 = select(0u, 1u, v);\n"
                                  "    let b0: u32 = _msl_quad_shuffle_u32(u, 0u);\n"
                                  "    let b1: u32 = _msl_quad_shuffle_u32(u, 1u);\n"
                                  "    let b2: u32 = _msl_quad_shuffle_u32(u, 2u);\n"
                                  "    let b3: u32 = _msl_quad_shuffle_u32(u, 3u);\n"
                                  "    return b0 | (b1 << 1u) | (b2 << 2u) | (b3 << 3u);\n"
                                  "}");
    MslExpr* call = msl_call4(program, "_msl_quad_ballot", a);
    msl_set_type(call, "uint");
    return call;
  }
  if (count == 0 && same(n, "quad_active_threads_mask")) {
    // Shifts the subgroup's mask so that the quad's first lane lands on bit 0. Lane 6 has base 4,
    // so bits 4 to 7 become the result.
    msl_register_support_function(program, "_msl_quad_active_threads_mask",
                                  "fn _msl_quad_active_threads_mask() -> u32 {\n"
                                  "    let full = subgroupBallot(true).x;\n"
                                  "    let base = subgroup_invocation_id & ~3u;\n"
                                  "    return (full >> base) & 0xfu;\n"
                                  "}");
    program->uses_subgroups = 1;
    MslExpr* call = msl_call4(program, "_msl_quad_active_threads_mask", nullptr);
    msl_set_type(call, "uint");
    return call;
  }
  if (count == 1) {
    for (const QuadReduction& row : kReductions) {
      if (!same(row.name, n)) continue;
      // Two swaps cover four lanes because the second one exchanges partial results. For a sum
      // over 1, 2, 3, 4, position 0 first has 1 + 2 = 3 and position 2 has 3 + 4 = 7; the Y swap
      // then gives both 10. A diagonal swap would count a value twice.
      MslExpr* first = combine(program, row, a, call_named(program, "quadSwapX", a, a));
      return combine(program, row, first, call_named(program, "quadSwapY", first, first));
    }
  }
  // Null tells the caller that this combination of name, count and argument type has no lowering
  // here.
  return nullptr;
}
