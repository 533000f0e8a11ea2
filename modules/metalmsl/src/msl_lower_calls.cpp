// Call expressions: casts, sizeof, barriers, the expansions of Metal's
// integer, floating and classification builtins, subgroup and quad
// operations, texture queries and member functions, mapped builtins, type
// constructors, template instantiation and calls of the program's functions.
#include "msl_call_builders.h"
#include "msl_call_tables.h"
#include "msl_lowering.h"
#include "msl_type_names.h"

#include <cstdio>
#include <cstring>

namespace {

// The double constants below are written into the generated WGSL as float literals. kLn10 and
// kLog10E convert between natural and decimal logarithms, since WGSL has only exp, exp2, log and
// log2.
constexpr double kPi = 3.141592653589793;
constexpr double kOneThird = 0.3333333333333333;
constexpr double kLn10 = 2.302585092994046;
constexpr double kLog10E = 0.4342944819032518;
// Bounds for isinf, isfinite and isnormal, which compare magnitudes instead of calling a builtin,
// because WGSL has none for these tests.
constexpr double kLargestFloat = 3.4028234663852886e38;
constexpr double kSmallestNormal = 1.1754943508222875e-38;

// The rotation works on u32 because a right shift of an i32 would copy the sign bit into the high
// bits. For n = 0 the second shift amount is 32, which WGSL takes modulo 32 at run time, so both
// halves equal u and the value comes back unchanged.
constexpr const char* kRotateI32 =
    "fn _msl_rotate_i32(v: i32, n: i32) -> i32 {\n"
    "    let u: u32 = bitcast<u32>(v);\n"
    "    let k: u32 = bitcast<u32>(n) & 31u;\n"
    "    return bitcast<i32>((u << k) | (u >> (32u - k)));\n"
    "}";
// Relies on i32 addition wrapping in WGSL. For a = 2147483647 and b = 1, r is -2147483648, both
// xors are negative, and select returns its first value, the maximum, because a is not negative.
constexpr const char* kAddSatI32 =
    "fn _msl_add_sat_i32(a: i32, b: i32) -> i32 {\n"
    "    let r: i32 = a + b;\n"
    "    // Overflow when a and b share a sign but r has the opposite.\n"
    "    if (((a ^ r) & (b ^ r)) < 0) {\n"
    "        return select(2147483647, -2147483648, a < 0);\n"
    "    }\n"
    "    return r;\n"
    "}";
// For a = -2147483648 and b = 1, r wraps to 2147483647; a differs in sign from both b and r, so
// the minimum is returned.
constexpr const char* kSubSatI32 =
    "fn _msl_sub_sat_i32(a: i32, b: i32) -> i32 {\n"
    "    let r: i32 = a - b;\n"
    "    // Overflow when a and b have different signs and r's sign\n"
    "    // differs from a's.\n"
    "    if (((a ^ b) & (a ^ r)) < 0) {\n"
    "        return select(2147483647, -2147483648, a < 0);\n"
    "    }\n"
    "    return r;\n"
    "}";
// Builds the high word of a 64-bit product from 16-bit halves, with mid collecting the carry out
// of the low word. For a = b = 0xFFFFFFFF each partial product is 0xFFFE0001, mid is 0x10000, and
// the sum is 0xFFFFFFFE, the true high word.
constexpr const char* kMulhiU32 =
    "fn _msl_mulhi_u32(a: u32, b: u32) -> u32 {\n"
    "    let al: u32 = a & 0xFFFFu;\n"
    "    let ah: u32 = a >> 16u;\n"
    "    let bl: u32 = b & 0xFFFFu;\n"
    "    let bh: u32 = b >> 16u;\n"
    "    let ll: u32 = al * bl;\n"
    "    let lh: u32 = al * bh;\n"
    "    let hl: u32 = ah * bl;\n"
    "    let hh: u32 = ah * bh;\n"
    "    let mid: u32 = (ll >> 16u) + (lh & 0xFFFFu) + (hl & 0xFFFFu);\n"
    "    return hh + (lh >> 16u) + (hl >> 16u) + (mid >> 16u);\n"
    "}";
// x arrives by value, so storing the cosine first cannot change the sine even when the caller
// passes the same variable for both arguments.
constexpr const char* kSincos =
    "fn _msl_sincos(x: f32, c_out: ptr<function, f32>) -> f32 {\n"
    "    *c_out = cos(x);\n"
    "    return sin(x);\n"
    "}";

bool same(const char* a, const char* b) { return std::strcmp(a, b) == 0; }

bool begins(const char* text, const char* prefix) { return std::strncmp(text, prefix, std::strlen(prefix)) == 0; }

// Matches scalar spellings only: a vector such as int3 answers false, and so does a null
// expression.
bool is_signed_integer(const MslExpr* expr) {
  if (!expr) return false;
  for (const char* name : {"int", "short", "char", "int8_t", "int16_t", "int32_t"}) {
    if (same(expr->type, name)) return true;
  }
  return false;
}

// Unsigned scalars and vectors: their maximum is all bits set.
bool is_unsigned_integer(const MslExpr* expr) {
  // The width is parsed but not tested, so uint and uint3 both qualify.
  MslVectorType vector;
  if (!expr || !msl_parse_vector_type(expr->type, &vector)) return false;
  return same(vector.scalar, "uint") || same(vector.scalar, "ushort") || same(vector.scalar, "uchar");
}

MslExpr* infix(MslProgram* program, const char* op, MslExpr* left, MslExpr* right) {
  return msl_new_infix(program, op, left, right);
}

// Walks the sibling list instead of reading node->count, because msl_lower_call compares the two
// numbers to recognise member calls.
int32_t child_count(const MslNode* node) {
  int32_t count = 0;
  for (const MslNode* child = node->first_child; child; child = child->next_sibling) ++count;
  return count;
}

// A substring search, so a qualified spelling such as mem_flags::mem_device matches as well as the
// bare name.
bool names_mem_device(const MslNode* node) {
  return node && node->kind == MSL_NODE_IDENTIFIER && std::strstr(node->name, "mem_device");
}

bool names_mem_threadgroup(const MslNode* node) {
  return node && node->kind == MSL_NODE_IDENTIFIER &&
         (std::strstr(node->name, "mem_threadgroup") || std::strstr(node->name, "mem_texture"));
}

// Which barriers the memory flags of a fence ask for.
void fence_flags(const MslNode* argument, bool* device, bool* threadgroup) {
  // With no argument both flags keep the values the caller gave them, so the caller must start
  // them at false.
  if (!argument) return;
  if (argument->kind == MSL_NODE_BINARY) {
    // Combined flags such as mem_device | mem_threadgroup form a binary node. Both sides are
    // visited and the results accumulate; the operator itself is not looked at.
    for (const MslNode* child = argument->first_child; child; child = child->next_sibling)
      fence_flags(child, device, threadgroup);
    return;
  }
  *device = *device || names_mem_device(argument);
  *threadgroup = *threadgroup || names_mem_threadgroup(argument);
}

// A barrier call; with both flags the pair is a statement-level sequence
// written as one expression through a support function.
MslExpr* barrier_for(MslProgram* program, const MslNode* argument, bool explicit_none_is_workgroup) {
  bool device = false;
  bool threadgroup = false;
  fence_flags(argument, &device, &threadgroup);
  // The combined case has to come before the single-flag tests, which would otherwise return after
  // emitting only one of the two barriers.
  if (device && threadgroup) {
    msl_register_support_function(program, "_msl_device_and_workgroup_barrier",
                                  "fn _msl_device_and_workgroup_barrier() {\n"
                                  "    storageBarrier();\n"
                                  "    workgroupBarrier();\n"
                                  "}");
    return msl_call4(program, "_msl_device_and_workgroup_barrier", nullptr);
  }
  if (device) return msl_call4(program, "storageBarrier", nullptr);
  // When no flag is recognised, threadgroup_barrier still becomes a workgroupBarrier, while
  // atomic_thread_fence gets null and msl_lower_call carries on with its later steps.
  if (threadgroup || explicit_none_is_workgroup) return msl_call4(program, "workgroupBarrier", nullptr);
  return nullptr;
}

// Lets a function defined by the program take precedence over a builtin or type of the same name.
bool is_function_name(const MslProgram* program, const char* name) {
  for (int32_t i = 0; i < program->function_count; ++i) {
    if (same(program->functions[i].msl_name, name)) return true;
  }
  return false;
}

// Judges by expression kind alone. sincos needs this before it puts & in front of its second
// argument.
bool is_lvalue(const MslExpr* expr) {
  return expr && (expr->kind == MSL_EXPR_NAME || expr->kind == MSL_EXPR_MEMBER || expr->kind == MSL_EXPR_SWIZZLE ||
                  expr->kind == MSL_EXPR_INDEX);
}

// static_cast becomes a value conversion through a constructor, while reinterpret_cast and as_type
// become a bitcast that keeps the bits. const_cast changes nothing in WGSL, so its operand is
// returned as it is, as is the operand of a cast with no template argument.
MslExpr* lower_cast(MslProgram* program, const MslNode* node) {
  MslExpr* operand = msl_lower_expressions(program, node->first_child);
  if (node->template_count < 1 || same(node->name, "const_cast") || !operand) return operand;
  const char* target = node->template_arguments[0];
  const char* spelling = msl_resolve_type_name(target);
  MslCallExpr* call;
  if (same(node->name, "static_cast")) {
    call = static_cast<MslCallExpr*>(msl_new_expr(program, MSL_EXPR_CONSTRUCT));
    if (call) MSL_SET_TEXT(call->callee, "%s", spelling);
  } else {
    call = static_cast<MslCallExpr*>(msl_new_expr(program, MSL_EXPR_BUILTIN));
    if (call) MSL_SET_TEXT(call->callee, "bitcast<%s>", spelling);
  }
  // If no node could be created, the operand stands in uncast instead of being lost.
  if (!call) return operand;
  call->args[call->arg_count++] = operand;
  // The callee holds the WGSL spelling but the type keeps the MSL one, because the conversion code
  // parses MSL type names.
  MSL_SET_TEXT(call->type, "%s", target);
  return call;
}

// Returns null when the name and argument count match no expansion, which sends msl_lower_call on
// to the next group. v must have at least three slots, with unused ones null; each branch checks
// count before it uses an operand.
MslExpr* integer_builtin(MslProgram* program, const char* n, MslExpr* const* v, int32_t count) {
  MslExpr* a = v[0];
  MslExpr* b = v[1];
  MslExpr* c = v[2];
  if (count == 3 && same(n, "min3")) return msl_call4(program, "min", a, msl_call4(program, "min", b, c));
  if (count == 3 && same(n, "max3")) return msl_call4(program, "max", a, msl_call4(program, "max", b, c));
  // Operands that an expansion mentions more than once go through this first, so that their
  // computation is not written out twice.
  auto share = [&](MslExpr* x) { return msl_shared_operand(program, x); };
  // Clamping a between the smaller and larger of b and c gives the middle value: for 9, 2, 5 it is
  // clamp(9, 2, 5) = 5. Only b and c are repeated, so a is not shared.
  if (count == 3 && (same(n, "median3") || same(n, "fmedian3"))) {
    b = share(b);
    c = share(c);
    return msl_call4(program, "clamp", a, msl_call4(program, "min", b, c), msl_call4(program, "max", b, c));
  }
  if (count == 1 && same(n, "length_squared")) {
    a = share(a);
    return msl_call4(program, "dot", a, a);
  }
  if (count == 2 && same(n, "distance_squared")) {
    MslExpr* difference = share(infix(program, "-", a, b));
    return msl_call4(program, "dot", difference, difference);
  }
  // Subtracting the smaller from the larger avoids an unsigned wrap: 3 and 5 give 5 - 3 = 2, where
  // 3 - 5 would wrap.
  if (count == 2 && same(n, "abs_diff")) {
    a = share(a);
    b = share(b);
    return infix(program, "-", msl_call4(program, "max", a, b), msl_call4(program, "min", a, b));
  }
  if (count == 2 && same(n, "mul24")) return infix(program, "*", a, b);
  // Halving before adding keeps the sum from overflowing; low restores what the shifts dropped.
  // For 7 and 4 the halves are 3 + 2 = 5. hadd adds (7 & 4) & 1 = 0 and rounds down to 5, while
  // rhadd adds (7 | 4) & 1 = 1 and rounds up to 6.
  if (count == 2 && (same(n, "hadd") || same(n, "rhadd"))) {
    a = share(a);
    b = share(b);
    MslExpr* halves = infix(program, "+", infix(program, ">>", a, msl_untyped_int(program, 1)),
                            infix(program, ">>", b, msl_untyped_int(program, 1)));
    MslExpr* low = infix(program, "&", infix(program, same(n, "hadd") ? "&" : "|", a, b), msl_untyped_int(program, 1));
    return infix(program, "+", halves, low);
  }
  if (count == 2 && same(n, "rotate")) {
    if (is_signed_integer(a)) {
      msl_register_support_function(program, "_msl_rotate_i32", kRotateI32);
      MslExpr* call = msl_call4(program, "_msl_rotate_i32", a, b);
      msl_set_type(call, "int");
      return call;
    }
    a = share(a);
    b = share(b);
    return infix(program, "|", infix(program, "<<", a, b),
                 infix(program, ">>", a, infix(program, "-", msl_untyped_int(program, 32), b)));
  }
  if (count == 2 && same(n, "add_sat")) {
    if (is_signed_integer(a)) {
      msl_register_support_function(program, "_msl_add_sat_i32", kAddSatI32);
      MslExpr* call = msl_call4(program, "_msl_add_sat_i32", a, b);
      msl_set_type(call, "int");
      return call;
    }
    // The headroom is the unsigned maximum minus a; -1 only spells that maximum for signed types.
    MslExpr* maximum = is_unsigned_integer(a) ? msl_untyped_int(program, 4294967295LL) : msl_untyped_int(program, -1);
    if (is_unsigned_integer(a)) msl_set_type(maximum, "uint");
    a = share(a);
    // b is limited to the room left above a, so the addition cannot wrap. For uint a = 4294967290
    // and b = 10 the room is 5 and the result is 4294967295.
    return infix(program, "+", a, msl_call4(program, "min", b, infix(program, "-", maximum, a)));
  }
  if (count == 2 && same(n, "sub_sat")) {
    if (is_signed_integer(a)) {
      msl_register_support_function(program, "_msl_sub_sat_i32", kSubSatI32);
      MslExpr* call = msl_call4(program, "_msl_sub_sat_i32", a, b);
      msl_set_type(call, "int");
      return call;
    }
    a = share(a);
    // At most a is taken away, so the result stops at zero: a = 3 and b = 5 give 3 - min(5, 3) =
    // 0.
    return infix(program, "-", a, msl_call4(program, "min", b, a));
  }
  if (count == 2 && same(n, "mulhi")) {
    msl_register_support_function(program, "_msl_mulhi_u32", kMulhiU32);
    MslExpr* call = msl_call4(program, "_msl_mulhi_u32", a, b);
    msl_set_type(call, "uint");
    return call;
  }
  return nullptr;
}

// Metal's round takes halves away from zero; WGSL's round takes them to the even neighbour.
MslExpr* round_away_from_zero(MslProgram* program, MslExpr* a) {
  // An operand without a known type is rounded as a float.
  const char* type = a && a->type[0] ? a->type : "float";
  const char* wgsl = msl_resolve_type_name(type);
  char name[64];
  // The type is part of the name because WGSL has no user overloads; each operand type needs its
  // own helper.
  std::snprintf(name, sizeof name, "_msl_round_%s", wgsl);
  // step yields 1 once the dropped fraction reaches one half, and sign points that step away from
  // zero. 2.5 gives 2 + 1 = 3, -2.5 gives -2 - 1 = -3, and 2.4 stays at 2.
  msl_register_support_functionf(program, name,
                                 "fn %s(x: %s) -> %s {\n"
                                 "    let t = trunc(x);\n"
                                 "    return t + sign(x) * step(%s(0.5), abs(x - t));\n"
                                 "}",
                                 name, wgsl, wgsl, wgsl);
  MslExpr* call = msl_call4(program, name, a);
  msl_set_type(call, type);
  return call;
}

// Follows the same contract as integer_builtin: null means no match. Operands are shared only in
// the expansions that repeat them, hypot and cbrt.
MslExpr* floating_builtin(MslProgram* program, const char* n, MslExpr* const* v, int32_t count) {
  MslExpr* a = v[0];
  MslExpr* b = v[1];
  auto lit = [&](double value) { return msl_untyped_float(program, value); };
  if (count == 1 && same(n, "expm1")) return infix(program, "-", msl_call4(program, "exp", a), lit(1.0));
  if (count == 2 && same(n, "hypot")) {
    a = msl_shared_operand(program, a);
    b = msl_shared_operand(program, b);
    return msl_call4(program, "sqrt", infix(program, "+", infix(program, "*", a, a), infix(program, "*", b, b)));
  }
  if (count == 1 && (same(n, "cospi") || same(n, "sinpi") || same(n, "tanpi"))) {
    const char* base = same(n, "cospi") ? "cos" : same(n, "sinpi") ? "sin" : "tan";
    return msl_call4(program, base, infix(program, "*", a, lit(kPi)));
  }
  if (count == 2 && same(n, "copysign"))
    return infix(program, "*", msl_call4(program, "abs", a),
                 msl_call4(program, "select", lit(1.0), lit(-1.0), infix(program, "<", b, lit(0.0))));
  // A negative difference becomes zero: for a = 2 and b = 5 the result is max(-3, 0) = 0.
  if (count == 2 && same(n, "fdim")) return msl_call4(program, "max", infix(program, "-", a, b), lit(0.0));
  // rint rounds halves to even, exactly as WGSL's round does, so it maps directly; Metal's round
  // on the next line needs the helper. For 2.5, rint gives 2 and round gives 3.
  if (count == 1 && same(n, "rint")) return msl_call4(program, "round", a);
  if (count == 1 && same(n, "round")) return round_away_from_zero(program, a);
  if (count == 1 && same(n, "fabs")) return msl_call4(program, "abs", a);
  if (count == 2 && (same(n, "fmin") || same(n, "fmax")))
    return msl_call4(program, same(n, "fmin") ? "min" : "max", a, b);
  // log is the natural logarithm in WGSL: for 100 this is about 4.60517 * 0.434294, which is 2.
  if (count == 1 && same(n, "log10")) return infix(program, "*", msl_call4(program, "log", a), lit(kLog10E));
  if (count == 1 && same(n, "exp10")) return msl_call4(program, "exp", infix(program, "*", a, lit(kLn10)));
  if (count == 2 && same(n, "divide")) return infix(program, "/", a, b);
  if (count == 2 && same(n, "powr")) return msl_call4(program, "pow", a, b);
  // pow is not defined for a negative base, so the root is taken of the magnitude and the sign
  // multiplied back: -8 gives -1 * 2 = -2.
  if (count == 1 && same(n, "cbrt")) {
    a = msl_shared_operand(program, a);
    return infix(program, "*", msl_call4(program, "sign", a),
                 msl_call4(program, "pow", msl_call4(program, "abs", a), lit(kOneThird)));
  }
  // WGSL's % on floats truncates the quotient and keeps the sign of the dividend, as fmod does:
  // -5.5 and 2 give -1.5.
  if (count == 2 && same(n, "fmod")) return infix(program, "%", a, b);
  if (count == 2 && same(n, "sincos")) {
    // The helper takes a pointer, and a computed value has no address to pass. After the error a
    // literal 0 is returned so that lowering can continue and report further problems.
    if (!is_lvalue(b)) {
      msl_lowering_error(program,
                         "sincos: second argument must be an lvalue (variable, field, or array element) "
                         "— sincos writes cos(x) to that location by reference");
      return msl_untyped_int(program, 0);
    }
    msl_register_support_function(program, "_msl_sincos", kSincos);
    MslExpr* call = msl_call4(program, "_msl_sincos", a, msl_new_prefix(program, "&", b));
    msl_set_type(call, "float");
    return call;
  }
  if (count == 1) {
    if (const MslSaturateRow* row = msl_find_saturate_row(n)) {
      // The value is brought within the row's bounds before the integer conversion, so the limits
      // of the target type come from the table and not from the conversion.
      MslExpr* clamped = msl_call4(program, "clamp", a, lit(row->lower), lit(row->upper));
      MslExpr* call = msl_call4(program, row->wgsl, clamped);
      msl_set_type(call, same(row->wgsl, "i32") ? "int" : "uint");
      return call;
    }
  }
  return nullptr;
}

// Built from comparisons and bit tests. bits reinterprets the float as u32, which lets signbit and
// ilogb read the encoded fields directly.
MslExpr* classification_builtin(MslProgram* program, const char* n, MslExpr* const* v, int32_t count) {
  MslExpr* a = v[0];
  MslExpr* b = v[1];
  auto lit = [&](double value) { return msl_untyped_float(program, value); };
  auto bits = [&](MslExpr* x) { return msl_call4(program, "bitcast<u32>", x); };
  // These tests read their operands more than once.
  bool repeats = (count == 1 && (same(n, "isnan") || same(n, "isfinite") || same(n, "isnormal"))) ||
                 (count == 2 && (same(n, "isordered") || same(n, "isunordered")));
  if (repeats) {
    a = msl_shared_operand(program, a);
    b = msl_shared_operand(program, b);
  }
  if (count == 1 && same(n, "isnan")) return infix(program, "!=", a, a);
  // The operand is read once, so isinf is not among the repeating tests. A NaN fails the
  // comparison and is not reported as infinite.
  if (count == 1 && same(n, "isinf")) return infix(program, ">", msl_call4(program, "abs", a), lit(kLargestFloat));
  if (count == 1 && same(n, "isfinite"))
    return infix(program, "&&", infix(program, "==", a, a),
                 infix(program, "<=", msl_call4(program, "abs", a), lit(kLargestFloat)));
  if (count == 1 && same(n, "not")) return msl_new_prefix(program, "!", a);
  if (count == 2 && same(n, "isordered"))
    return infix(program, "&&", infix(program, "==", a, a), infix(program, "==", b, b));
  if (count == 2 && same(n, "isunordered"))
    return infix(program, "||", infix(program, "!=", a, a), infix(program, "!=", b, b));
  // Only the sign bit survives the shift by 31, so -0.0, which a comparison with zero would miss,
  // also counts as negative.
  if (count == 1 && same(n, "signbit"))
    return infix(program, "!=", infix(program, ">>", bits(a), msl_untyped_int(program, 31)),
                 msl_untyped_int(program, 0));
  // The lower bound excludes zero and subnormals, the upper bound infinities.
  if (count == 1 && same(n, "isnormal"))
    return infix(program, "&&",
                 infix(program, "&&", infix(program, "==", a, a),
                       infix(program, ">=", msl_call4(program, "abs", a), lit(kSmallestNormal))),
                 infix(program, "<=", msl_call4(program, "abs", a), lit(kLargestFloat)));
  // Extracts the 8-bit exponent field and removes its bias. 8.0 is 0x41000000; shifted right by 23
  // it gives 130, and 130 - 127 = 3. The mask drops the sign bit, so -8.0 gives 3 too.
  if (count == 1 && same(n, "ilogb"))
    return infix(program, "-",
                 msl_call4(program, "i32",
                           infix(program, "&", infix(program, ">>", bits(a), msl_untyped_int(program, 23)),
                                 msl_untyped_int(program, 255))),
                 msl_untyped_int(program, 127));
  return nullptr;
}

// The table names two nested WGSL calls, and the spelling of the outer one decides the result
// type.
MslExpr* half_packing(MslProgram* program, const char* n, MslExpr* const* v, int32_t count) {
  const MslHalfPackRow* row = count == 1 ? msl_find_half_pack_row(n) : nullptr;
  if (!row) return nullptr;
  MslExpr* packed = msl_call4(program, row->outer, msl_call4(program, row->inner, v[0]));
  // Read from the fourth character of the outer name, as in vec4h; it matters only when that name
  // ends in h. Any other ending marks a packed integer, typed uint.
  const bool four = row->outer[3] == '4';
  if (row->outer[std::strlen(row->outer) - 1] != 'h') {
    msl_set_type(packed, "uint");
    return packed;
  }
  // Half values live in f32 here; the f16 vector rounds them, the f32 vector
  // carries them into the surrounding expression.
  MslExpr* carried = msl_call4(program, four ? "vec4f" : "vec2f", packed);
  msl_set_type(carried, four ? "half4" : "half2");
  return carried;
}

// Each refusal records an error and returns a literal 0 as a placeholder. The non-null result also
// stops msl_lower_call from trying the remaining steps.
MslExpr* unsupported_observation(MslProgram* program, const char* n, int32_t count) {
  if (count == 0 && (same(n, "simd_is_helper_thread") || same(n, "quad_is_helper_thread"))) {
    msl_lowering_errorf(
        program, "%s: WGSL has no shader-side helper-thread observation; restructure to avoid relying on this", n);
    return msl_untyped_int(program, 0);
  }
  if (same(n, "simd_vote") || same(n, "quad_vote")) {
    msl_lowering_errorf(program,
                        "%s wrapper type has no WGSL equivalent — use the raw u32 bitmask returned by "
                        "simd_active_threads_mask / quad_active_threads_mask",
                        n);
    return msl_untyped_int(program, 0);
  }
  return nullptr;
}

MslExpr* texture_query(MslProgram* program, const MslNode* node, const MslTextureQueryRow* row) {
  MslExpr* texture = msl_lower_expressions(program, node->first_child);
  MslExpr* call = msl_call4(program, row->wgsl, texture);
  // Some queries need one component of what the WGSL call returns; a row without a member uses the
  // whole result.
  MslExpr* result = row->member ? msl_member_expr(program, call, row->member) : call;
  msl_set_type(result, "uint");
  return result;
}

}  // namespace

MslExpr* msl_lower_texture_member(MslProgram* program, const MslNode* node, const char* function);
MslExpr* msl_lower_user_call(MslProgram* program, const MslNode* node, const char* callee, MslExpr* const* lowered,
                             int32_t lowered_count);
const char* msl_instantiate_template_call(MslProgram* program, const MslNode* node, char* name, size_t capacity);

// The steps run in order and the first one that produces an expression wins, so moving a step can
// change which meaning a name gets. A step that finds nothing falls through, down to the user call
// at the end.
MslExpr* msl_lower_call(MslProgram* program, const MslNode* node) {
  const char* n = node->name;
  // A member call carries its receiver as an extra child that count leaves out: t.read(p) has two
  // children but a count of 1.
  bool method = child_count(node) > node->count;

  // 1. A sampler constructor written in call form.
  if (same(n, "metal::sampler") || same(n, "sampler")) return msl_map_inline_sampler(program, node, nullptr);

  // 2. Sampling a layer formal.
  if (same(n, "sample") && node->first_child && node->first_child->kind == MSL_NODE_IDENTIFIER) {
    // Only a receiver that is a layer parameter is handled here; sample on an ordinary texture
    // continues to the member functions in step 16.
    const MslParam* param = msl_find_current_param(program, node->first_child->name);
    if (param && param->is_layer_formal) {
      // The receiver is the first child, so the position is the one after it, and nothing may
      // follow.
      const MslNode* position = node->first_child->next_sibling;
      if (!position || position->next_sibling)
        msl_lowering_error(program, "SwiftUI::Layer.sample requires one float2 position");
      MslExpr* call = msl_call4(program, "tarvoLayerSample", msl_lower_expressions(program, position));
      msl_set_type(call, "half4");
      return call;
    }
  }

  // 3. Subgroup use, which vertex functions cannot have in WGSL.
  if (begins(n, "simd_") || begins(n, "quad_") || same(n, "simdgroup_barrier")) {
    // Recorded on both the program and the current function before the call is lowered, so the use
    // is noted whichever later step handles it.
    program->uses_subgroups = 1;
    if (program->current_function) program->current_function->uses_subgroup_operations = 1;
    if (program->current_stage && same(program->current_stage, "vertex"))
      msl_lowering_errorf(program, "%s: subgroup operations are available in compute and fragment functions only", n);
  }

  // 4. Casts.
  if ((same(n, "static_cast") || same(n, "reinterpret_cast") || same(n, "as_type") || same(n, "const_cast")) &&
      node->first_child)
    return lower_cast(program, node);

  // 5. sizeof.
  if (same(n, "sizeof")) {
    const char* spelling = node->template_count > 0 ? node->template_arguments[0]
                           : node->first_child && node->first_child->kind == MSL_NODE_IDENTIFIER
                               ? node->first_child->name
                               : nullptr;
    // An operand that is neither a template argument nor a plain identifier has no spelling here
    // and falls through to the later steps.
    if (spelling) return msl_untyped_int(program, msl_type_byte_size(spelling));
  }

  // 6. Barriers and fences keep the barriers their memory flags ask for.
  if (same(n, "threadgroup_barrier") || same(n, "atomic_thread_fence")) {
    if (MslExpr* barrier = barrier_for(program, node->first_child, same(n, "threadgroup_barrier"))) return barrier;
  }

  // 7. A texture fence.
  if (same(n, "fence") && child_count(node) == 1) return msl_call4(program, "textureBarrier", nullptr);

  // 8. Arguments for the expansions (none when the program defines the name).
  MslExpr* v[kMslMaxCallArguments] = {};
  // Stays 0 for member calls and for names the program defines. Most expansions below demand a
  // certain count, so they then cannot match and the null slots of v are not used.
  int32_t count = 0;
  if (!is_function_name(program, n) && !method) {
    for (const MslNode* child = node->first_child; child && count < kMslMaxCallArguments; child = child->next_sibling)
      v[count++] = msl_lower_expressions(program, child);
  }

  // 9-14. Integer, floating-point and classification builtins, subgroup calls, half packing,
  // and the observations WGSL cannot make (refused with a message).
  if (MslExpr* result = integer_builtin(program, n, v, count)) return result;
  if (MslExpr* result = floating_builtin(program, n, v, count)) return result;
  if (MslExpr* result = classification_builtin(program, n, v, count)) return result;
  if (MslExpr* result = msl_lower_subgroup_call(program, n, v, count)) return result;
  if (MslExpr* result = half_packing(program, n, v, count)) return result;
  if (MslExpr* result = unsupported_observation(program, n, count)) return result;

  // 15, 16. Texture queries and member functions.
  if (method && node->first_child) {
    if (const MslTextureQueryRow* row = msl_find_texture_query(n)) return texture_query(program, node, row);
    if (const char* function = msl_texture_member_function(n)) return msl_lower_texture_member(program, node, function);
  }

  // 17. Mapped builtins.
  if (const MslBuiltinRow* row = msl_find_builtin_row(n)) {
    if (!is_function_name(program, n) && !method) {
      auto* call = static_cast<MslCallExpr*>(msl_new_expr(program, MSL_EXPR_BUILTIN));
      if (!call) return nullptr;
      MSL_SET_TEXT(call->callee, "%s", row->wgsl);
      int32_t total = child_count(node);
      // dropped counts trailing arguments that have no WGSL counterpart. With three children and
      // one dropped, the first two are kept; if the row drops as many as there are, none remain.
      int32_t kept = row->dropped >= total ? 0 : total - row->dropped;
      int32_t index = 0;
      for (const MslNode* child = node->first_child; child; child = child->next_sibling, ++index) {
        if (index >= kept) break;
        // Arguments already lowered in step 8 are reused; lowering a child again would build a
        // second copy of its expression.
        if (call->arg_count < kMslMaxCallArguments)
          call->args[call->arg_count++] = index < count && v[index] ? v[index] : msl_lower_expressions(program, child);
      }
      if (begins(row->wgsl, "atomic") && total > 0) {
        if (std::strstr(n, "compare_exchange"))
          msl_lowering_error(program,
                             "atomic compare exchange expected-pointer updates and strong retry semantics "
                             "are unsupported");
        // A second pass looks at just the children that were dropped. WGSL atomics take no memory
        // order, so each one must name the relaxed order or an error is recorded.
        index = 0;
        for (const MslNode* child = node->first_child; child; child = child->next_sibling, ++index) {
          if (index < kept) continue;
          bool relaxed = child->kind == MSL_NODE_IDENTIFIER && (same(child->name, "memory_order_relaxed") ||
                                                                same(child->name, "metal::memory_order_relaxed"));
          if (!relaxed)
            msl_lowering_error(program, "WGSL atomic operations support explicit memory_order_relaxed only");
        }
        // Metal passes a pointer where WGSL wants the address of one atomic. A buffer parameter
        // declared as an array of atomics stands for its first element, so p becomes &p[0], while
        // any other plain name becomes &name.
        if (call->arg_count > 0 && call->args[0] && call->args[0]->kind == MSL_EXPR_NAME) {
          MslExpr* target = call->args[0];
          const MslParam* param = msl_find_current_param(program, static_cast<MslNameExpr*>(target)->text);
          if (param && same(param->resource_kind, "buffer") && begins(param->wgsl_type, "array<atomic<")) {
            auto* indexed = static_cast<MslIndexExpr*>(msl_new_expr(program, MSL_EXPR_INDEX));
            if (indexed) {
              indexed->base = target;
              indexed->index = msl_untyped_int(program, 0);
              target = indexed;
            }
          }
          call->args[0] = msl_new_prefix(program, "&", target);
        }
      }
      msl_type_math_call(program, call);
      return call;
    }
  }

  // 18. Type constructors in call form.
  const char* spelling = msl_resolve_type_name(n);
  // A changed spelling is the sign that n is a type name. The other checks keep the program's own
  // functions and member calls out.
  if (!same(spelling, n) && !is_function_name(program, n) && !method) {
    auto* call = static_cast<MslCallExpr*>(msl_new_expr(program, MSL_EXPR_CONSTRUCT));
    if (!call) return nullptr;
    MSL_SET_TEXT(call->callee, "%s", spelling);
    for (int32_t i = 0; i < count; ++i) call->args[call->arg_count++] = v[i];
    // Must follow the loop above, since it converts the arguments in place as well as setting the
    // type of the call.
    msl_convert_constructor_args(program, call, n);
    return call;
  }

  // 19, 20. Template instantiation and calls of the program's functions.
  char instantiation[128];
  // The buffer lives in this frame because the returned name may point into it; it has to stay
  // alive until the user call is built.
  const char* callee = msl_instantiate_template_call(program, node, instantiation, sizeof instantiation);
  // Without an instantiation the written name is used. For functions the program defines, count is
  // 0 here, so their arguments are handed over unlowered through node.
  return msl_lower_user_call(program, node, callee ? callee : n, v, count);
}
