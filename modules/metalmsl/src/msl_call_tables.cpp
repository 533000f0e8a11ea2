/*
 * Holds the constant tables that translate Metal call names to WGSL, with the lookups that read
 * them. A lookup compares the whole name, case included, and gives a pointer to static data or
 * null when the name is absent, so callers can try one table after another. The rows only describe
 * a translation: dropping arguments, picking a component, clamping or nesting two calls is left to
 * the code that receives the row. The list of math names is separate and answers only yes or no,
 * for the argument widening in msl_type_math_call.
 */
#include "msl_call_tables.h"

#include <cstring>

namespace {

// Rows that map a name to itself still matter, since a name without a row is reported as not
// found. The number is how many trailing arguments to leave out: atomic_store_explicit has 1, so
// object, value and memory order become atomicStore with object and value, as WGSL atomics take no
// memory order. The compare-exchange forms ending in _explicit have 2, for the success and failure
// orders. Both the weak and the strong forms map to atomicCompareExchangeWeak.
constexpr MslBuiltinRow kBuiltins[] = {
    {"normalize", "normalize", 0},
    {"dot", "dot", 0},
    {"cross", "cross", 0},
    {"length", "length", 0},
    {"distance", "distance", 0},
    {"mix", "mix", 0},
    {"clamp", "clamp", 0},
    {"saturate", "saturate", 0},
    {"step", "step", 0},
    {"smoothstep", "smoothstep", 0},
    {"sin", "sin", 0},
    {"cos", "cos", 0},
    {"tan", "tan", 0},
    {"asin", "asin", 0},
    {"acos", "acos", 0},
    {"atan", "atan", 0},
    {"atan2", "atan2", 0},
    {"abs", "abs", 0},
    {"floor", "floor", 0},
    {"ceil", "ceil", 0},
    {"round", "round", 0},
    {"fract", "fract", 0},
    {"min", "min", 0},
    {"max", "max", 0},
    {"pow", "pow", 0},
    {"sqrt", "sqrt", 0},
    {"exp", "exp", 0},
    {"exp2", "exp2", 0},
    {"log", "log", 0},
    {"log2", "log2", 0},
    {"fma", "fma", 0},
    {"sign", "sign", 0},
    {"trunc", "trunc", 0},
    {"reflect", "reflect", 0},
    {"refract", "refract", 0},
    {"determinant", "determinant", 0},
    {"transpose", "transpose", 0},
    {"fwidth", "fwidth", 0},
    {"all", "all", 0},
    {"any", "any", 0},
    {"select", "select", 0},
    {"modf", "modf", 0},
    {"frexp", "frexp", 0},
    {"ldexp", "ldexp", 0},
    {"sinh", "sinh", 0},
    {"cosh", "cosh", 0},
    {"tanh", "tanh", 0},
    {"asinh", "asinh", 0},
    {"acosh", "acosh", 0},
    {"atanh", "atanh", 0},
    {"rsqrt", "inverseSqrt", 0},
    {"dfdx", "dpdx", 0},
    {"dfdy", "dpdy", 0},
    {"popcount", "countOneBits", 0},
    {"clz", "countLeadingZeros", 0},
    {"ctz", "countTrailingZeros", 0},
    {"reverse_bits", "reverseBits", 0},
    {"extract_bits", "extractBits", 0},
    {"insert_bits", "insertBits", 0},
    {"faceforward", "faceForward", 0},
    {"atomic_load_explicit", "atomicLoad", 1},
    {"atomic_store_explicit", "atomicStore", 1},
    {"atomic_exchange_explicit", "atomicExchange", 1},
    {"atomic_compare_exchange_weak_explicit", "atomicCompareExchangeWeak", 2},
    {"atomic_fetch_add_explicit", "atomicAdd", 1},
    {"atomic_fetch_sub_explicit", "atomicSub", 1},
    {"atomic_fetch_and_explicit", "atomicAnd", 1},
    {"atomic_fetch_or_explicit", "atomicOr", 1},
    {"atomic_fetch_xor_explicit", "atomicXor", 1},
    {"atomic_fetch_min_explicit", "atomicMin", 1},
    {"atomic_fetch_max_explicit", "atomicMax", 1},
    {"atomic_compare_exchange_strong_explicit", "atomicCompareExchangeWeak", 2},
    {"atomic_load", "atomicLoad", 0},
    {"atomic_store", "atomicStore", 0},
    {"atomic_exchange", "atomicExchange", 0},
    {"atomic_compare_exchange_weak", "atomicCompareExchangeWeak", 0},
    {"atomic_fetch_add", "atomicAdd", 0},
    {"atomic_fetch_sub", "atomicSub", 0},
    {"atomic_fetch_and", "atomicAnd", 0},
    {"atomic_fetch_or", "atomicOr", 0},
    {"atomic_fetch_xor", "atomicXor", 0},
    {"atomic_fetch_min", "atomicMin", 0},
    {"atomic_fetch_max", "atomicMax", 0},
    {"atomic_compare_exchange_strong", "atomicCompareExchangeWeak", 0},
    {"atomic_thread_fence", "workgroupBarrier", 999},
    {"threadgroup_barrier", "workgroupBarrier", 1},
    {"simdgroup_barrier", "subgroupBarrier", 1},
    {"quad_broadcast", "quadBroadcast", 0},
    {"pack_float_to_unorm4x8", "pack4x8unorm", 0},
    {"pack_float_to_snorm4x8", "pack4x8snorm", 0},
    {"pack_float_to_unorm2x16", "pack2x16unorm", 0},
    {"pack_float_to_snorm2x16", "pack2x16snorm", 0},
    {"unpack_unorm4x8_to_float", "unpack4x8unorm", 0},
    {"unpack_snorm4x8_to_float", "unpack4x8snorm", 0},
    {"simd_all", "subgroupAll", 0},
    {"simd_any", "subgroupAny", 0},
    {"simd_ballot", "subgroupBallot", 0},
    {"simd_broadcast", "subgroupBroadcast", 0},
    {"simd_broadcast_first", "subgroupBroadcastFirst", 0},
    {"simd_is_first", "subgroupElect", 0},
    {"simd_shuffle", "subgroupShuffle", 0},
    {"simd_shuffle_up", "subgroupShuffleUp", 0},
    {"simd_shuffle_down", "subgroupShuffleDown", 0},
    {"simd_shuffle_xor", "subgroupShuffleXor", 0},
    {"simd_sum", "subgroupAdd", 0},
    {"simd_product", "subgroupMul", 0},
    {"simd_min", "subgroupMin", 0},
    {"simd_max", "subgroupMax", 0},
    {"simd_and", "subgroupAnd", 0},
    {"simd_or", "subgroupOr", 0},
    {"simd_xor", "subgroupXor", 0},
    {"simd_prefix_exclusive_sum", "subgroupExclusiveAdd", 0},
    {"simd_prefix_inclusive_sum", "subgroupInclusiveAdd", 0},
    {"simd_prefix_exclusive_product", "subgroupExclusiveMul", 0},
    {"simd_prefix_inclusive_product", "subgroupInclusiveMul", 0},
    {"unpack_unorm2x16_to_float", "unpack2x16unorm", 0},
    {"unpack_snorm2x16_to_float", "unpack2x16snorm", 0},
};
// Adding or removing a row stops the build until this count is changed too, which catches a row
// lost by accident.
static_assert(sizeof kBuiltins / sizeof kBuiltins[0] == 117);

// A builtin missing here is not widened: cross, reflect and saturate have rows above, but
// msl_type_math_call returns before touching their arguments. Adding a name makes all its
// arguments convert to the widest one's type, so it suits only functions whose parameters share
// one type.
constexpr const char* kMathTyped[] = {
    "sin",       "cos",    "tan", "abs",      "floor", "ceil", "fract", "sqrt", "exp",  "exp2",       "log", "log2",
    "normalize", "length", "dot", "distance", "min",   "max",  "clamp", "mix",  "step", "smoothstep", "pow", "atan2",
};

// Width, height and depth share one WGSL call and differ in the component taken from its result,
// so get_height becomes the y of textureDimensions. A null member means the result is used whole.
constexpr MslTextureQueryRow kQueries[] = {
    {"get_width", "textureDimensions", "x"},         {"get_height", "textureDimensions", "y"},
    {"get_depth", "textureDimensions", "z"},         {"get_num_mip_levels", "textureNumLevels", nullptr},
    {"get_array_size", "textureNumLayers", nullptr}, {"get_num_samples", "textureNumSamples", nullptr},
};

// The field must be called metal, because find_row reads that member from whichever row type it is
// given.
struct MemberRow {
  const char* metal;
  const char* wgsl;
};

constexpr MemberRow kMembers[] = {
    {"sample", "textureSample"},
    {"read", "textureLoad"},
    {"write", "textureStore"},
    {"gather", "textureGather"},
    {"sample_compare", "textureSampleCompare"},
    {"gather_compare", "textureGatherCompare"},
    {"sample_grad", "textureSampleGrad"},
    {"sample_bias", "textureSampleBias"},
};

// WGSL has no 8-bit or 16-bit integers, so the narrow conversions yield i32 or u32 and the bounds
// carry the narrow range: 300 through convert_uchar_saturate is limited to 255. The bounds are
// doubles because they hold both -2147483648 and 4294967295 exactly, which no single 32-bit
// integer type can.
constexpr MslSaturateRow kSaturates[] = {
    {"convert_char_saturate", "i32", -128.0, 127.0},
    {"convert_uchar_saturate", "u32", 0.0, 255.0},
    {"convert_short_saturate", "i32", -32768.0, 32767.0},
    {"convert_ushort_saturate", "u32", 0.0, 65535.0},
    {"convert_int_saturate", "i32", -2147483648.0, 2147483647.0},
    {"convert_uint_saturate", "u32", 0.0, 4294967295.0},
};

// Each row reads as outer(inner(x)), in both directions. Packing widens first, as in
// pack4x8unorm(vec4f(x)), and unpacking narrows last, as in vec4h(unpack4x8unorm(x)), because the
// WGSL builtins work on f32 vectors.
constexpr MslHalfPackRow kHalfPacks[] = {
    {"pack_half_to_unorm4x8", "pack4x8unorm", "vec4f"},       {"pack_half_to_snorm4x8", "pack4x8snorm", "vec4f"},
    {"pack_half_to_unorm2x16", "pack2x16unorm", "vec2f"},     {"pack_half_to_snorm2x16", "pack2x16snorm", "vec2f"},
    {"unpack_unorm4x8_to_half", "vec4h", "unpack4x8unorm"},   {"unpack_snorm4x8_to_half", "vec4h", "unpack4x8snorm"},
    {"unpack_unorm2x16_to_half", "vec2h", "unpack2x16unorm"}, {"unpack_snorm2x16_to_half", "vec2h", "unpack2x16snorm"},
};

// The array size is deduced from the argument, so these tables need no end entry. The first
// matching row wins, which makes a later duplicate unreachable. The name must be NUL-terminated.
template <typename Row, size_t N>
const Row* find_row(const Row (&rows)[N], const char* name) {
  for (const Row& row : rows) {
    if (std::strcmp(row.metal, name) == 0) return &row;
  }
  return nullptr;
}

}  // namespace

const MslBuiltinRow* msl_find_builtin_row(const char* name) { return find_row(kBuiltins, name); }

// Has its own loop because the entries are bare strings without the metal member that find_row
// needs.
bool msl_is_math_typed_name(const char* name) {
  for (const char* entry : kMathTyped) {
    if (std::strcmp(entry, name) == 0) return true;
  }
  return false;
}

const MslTextureQueryRow* msl_find_texture_query(const char* name) { return find_row(kQueries, name); }

const char* msl_texture_member_function(const char* name) {
  const MemberRow* row = find_row(kMembers, name);
  // A missing name has to be caught here, before the row is read.
  return row ? row->wgsl : nullptr;
}

const MslSaturateRow* msl_find_saturate_row(const char* name) { return find_row(kSaturates, name); }

const MslHalfPackRow* msl_find_half_pack_row(const char* name) { return find_row(kHalfPacks, name); }
