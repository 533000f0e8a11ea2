/*
 * Tells whether a word of source text is a Metal builtin function or one of a few integer type
 * names, the word being given as a pointer and a byte length. Both lookups scan a constant table
 * from the front and compare through equals_cut, so the word needs no terminating NUL. The
 * function table is also visible to other code, which has to stop at the empty last entry, while
 * the type list is private to this unit.
 */
#include "msl_builtin_names.h"

#include <cstring>

// The empty last entry is the only end mark, because the header declares the array without a size;
// new names go before it.
const MslBuiltinFunction msl_builtin_function_names[] = {
    {"normalize"},
    {"dot"},
    {"cross"},
    {"length"},
    {"distance"},
    {"mix"},
    {"clamp"},
    {"saturate"},
    {"step"},
    {"smoothstep"},
    {"sin"},
    {"cos"},
    {"tan"},
    {"asin"},
    {"acos"},
    {"atan"},
    {"atan2"},
    {"abs"},
    {"floor"},
    {"ceil"},
    {"round"},
    {"fract"},
    {"min"},
    {"max"},
    {"pow"},
    {"sqrt"},
    {"exp"},
    {"exp2"},
    {"log"},
    {"log2"},
    {"fma"},
    {"sign"},
    {"trunc"},
    {"reflect"},
    {"refract"},
    {"determinant"},
    {"transpose"},
    {"fwidth"},
    {"all"},
    {"any"},
    {"select"},
    {"modf"},
    {"frexp"},
    {"ldexp"},
    {"sinh"},
    {"cosh"},
    {"tanh"},
    {"asinh"},
    {"acosh"},
    {"atanh"},
    {"rsqrt"},
    {"dfdx"},
    {"dfdy"},
    {"popcount"},
    {"clz"},
    {"ctz"},
    {"reverse_bits"},
    {"extract_bits"},
    {"insert_bits"},
    {"faceforward"},
    {"atomic_load_explicit"},
    {"atomic_store_explicit"},
    {"atomic_exchange_explicit"},
    {"atomic_compare_exchange_weak_explicit"},
    {"atomic_fetch_add_explicit"},
    {"atomic_fetch_sub_explicit"},
    {"atomic_fetch_and_explicit"},
    {"atomic_fetch_or_explicit"},
    {"atomic_fetch_xor_explicit"},
    {"atomic_fetch_min_explicit"},
    {"atomic_fetch_max_explicit"},
    {"atomic_compare_exchange_strong_explicit"},
    {"atomic_load"},
    {"atomic_store"},
    {"atomic_exchange"},
    {"atomic_compare_exchange_weak"},
    {"atomic_fetch_add"},
    {"atomic_fetch_sub"},
    {"atomic_fetch_and"},
    {"atomic_fetch_or"},
    {"atomic_fetch_xor"},
    {"atomic_fetch_min"},
    {"atomic_fetch_max"},
    {"atomic_compare_exchange_strong"},
    {"atomic_thread_fence"},
    {"threadgroup_barrier"},
    {"simdgroup_barrier"},
    {"simd_all"},
    {"simd_any"},
    {"simd_ballot"},
    {"simd_broadcast"},
    {"simd_broadcast_first"},
    {"simd_is_first"},
    {"simd_shuffle"},
    {"simd_shuffle_up"},
    {"simd_shuffle_down"},
    {"simd_shuffle_xor"},
    {"simd_sum"},
    {"simd_product"},
    {"simd_min"},
    {"simd_max"},
    {"simd_and"},
    {"simd_or"},
    {"simd_xor"},
    {"simd_prefix_exclusive_sum"},
    {"simd_prefix_inclusive_sum"},
    {"simd_prefix_exclusive_product"},
    {"simd_prefix_inclusive_product"},
    {"quad_broadcast"},
    {"pack_float_to_unorm4x8"},
    {"pack_float_to_snorm4x8"},
    {"pack_float_to_unorm2x16"},
    {"pack_float_to_snorm2x16"},
    {"unpack_unorm4x8_to_float"},
    {"unpack_snorm4x8_to_float"},
    {"unpack_unorm2x16_to_float"},
    {"unpack_snorm2x16_to_float"},
    {""},
};

namespace {

constexpr const char* kTypeLikeIdentifiers[] = {
    "int8_t",  "uint8_t",  "int16_t",  "uint16_t",  "int32_t",   "uint32_t",
    "int64_t", "uint64_t", "intptr_t", "uintptr_t", "ptrdiff_t", "ssize_t",
};

// The lengths are compared first, so memcmp reads no more of text than the caller's length. A
// length of 0 matches no table name, and a negative one becomes a huge size_t that equals no
// strlen.
bool equals_cut(const char* name, const char* text, int length) {
  // A 70-byte word is compared as its first 63 bytes. The table names are all shorter than that,
  // so the cut cannot turn a long word into a match.
  if (length > 63) length = 63;
  return std::strlen(name) == static_cast<size_t>(length) && std::memcmp(name, text, static_cast<size_t>(length)) == 0;
}

}  // namespace

int msl_is_builtin_function_name(const char* text, int length) {
  // Stops at the entry whose first character is NUL, the empty one.
  for (const MslBuiltinFunction* entry = msl_builtin_function_names; entry->name[0]; ++entry) {
    if (equals_cut(entry->name, text, length)) return 1;
  }
  return 0;
}

int msl_is_type_like_identifier(const char* text, int length) {
  for (const char* name : kTypeLikeIdentifiers) {
    if (equals_cut(name, text, length)) return 1;
  }
  return 0;
}
