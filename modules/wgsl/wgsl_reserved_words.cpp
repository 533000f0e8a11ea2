/*
 * Answers, for a single identifier, whether WGSL output may declare it unchanged. Four constant
 * word lists feed two narrower questions: whether the language refuses the word, and whether it is
 * a predeclared name the output depends on. The renaming question is the union of the two. Nothing
 * here changes at run time, so the functions need no setup, can be called in any order, and depend
 * only on the name passed in.
 */
#include "wgsl_reserved_words.h"

#include <algorithm>
#include <array>

namespace tarvo::wgsl {
namespace {

// The array length is a template parameter because each list has its own size, and std::to_array
// works that size out, so adding a word needs no count to be updated.
template <std::size_t N>
bool contains(const std::array<std::string_view, N>& words, std::string_view name)
{
    // A linear scan needs no ordering, and the lists are not fully sorted: "handle" follows
    // "yield", and "atan2" follows "atanh". A binary search would miss words unless they were
    // sorted first. string_view equality compares length and bytes, so "voi" does not match
    // "void", "Fn" does not match "fn", and an empty name matches nothing.
    return std::find(words.begin(), words.end(), name) != words.end();
}

// WGSL's keywords, then every word it reserves for future use. A few words of earlier
// drafts ("handle", "storage", "string", "mat", "vec", the sized scalar names, "void")
// stay listed: renaming one more user name costs nothing, a declaration WGSL refuses does.
constexpr auto kKeywords = std::to_array<std::string_view>({
    "alias", "break", "case", "const", "const_assert", "continue", "continuing", "default", "diagnostic",
    "discard", "else", "enable", "false", "fn", "for", "if", "let", "loop", "override", "requires", "return",
    "struct", "switch", "true", "var", "while",
});

// "storage" and "f16" appear in this list only, unlike "uniform" and "f32", which are in the
// predeclared list. So is_predeclared_name("storage") is false, and must_rename("storage") is true
// only because of the entry here. Taking either word out means adding it to the predeclared names,
// or user declarations would keep it.
constexpr auto kReserved = std::to_array<std::string_view>({
    "NULL", "Self", "abstract", "active", "alignas", "alignof", "as", "asm", "asm_fragment", "async", "attribute",
    "auto", "await", "become", "binding_array", "cast", "catch", "class", "co_await", "co_return", "co_yield",
    "coherent", "column_major", "common", "compile", "compile_fragment", "concept", "const_cast", "consteval",
    "constexpr", "constinit", "crate", "debugger", "decltype", "delete", "demote", "demote_to_helper", "do",
    "dynamic_cast", "enum", "explicit", "export", "extends", "extern", "external", "fallthrough", "filter", "final",
    "finally", "friend", "from", "fxgroup", "get", "goto", "groupshared", "highp", "impl", "implements", "import",
    "inline", "instanceof", "interface", "layout", "lowp", "macro", "macro_rules", "match", "mediump", "meta", "mod",
    "module", "move", "mut", "mutable", "namespace", "new", "nil", "noexcept", "noinline", "nointerpolation",
    "non_coherent", "noncoherent", "noperspective", "null", "nullptr", "of", "operator", "package", "packoffset",
    "partition", "pass", "patch", "pixelfragment", "precise", "precision", "premerge", "priv", "protected", "pub",
    "public", "readonly", "ref", "regardless", "register", "reinterpret_cast", "require", "resource", "restrict",
    "self", "set", "shared", "sizeof", "smooth", "snorm", "static", "static_assert", "static_cast", "std",
    "subroutine", "super", "target", "template", "this", "thread_local", "throw", "trait", "try", "type", "typedef",
    "typeid", "typename", "typeof", "union", "unless", "unorm", "unsafe", "unsized", "use", "using", "varying",
    "virtual", "volatile", "wgsl", "where", "with", "writeonly", "yield",
    // from earlier drafts
    "handle", "storage", "string", "mat", "vec", "bf16", "f64", "i8", "i16", "i64", "u8", "u16", "u64", "void",
    "f16",
});

// Predeclared names that a declaration may shadow but that the translators' own output relies on
// at module scope or inside any function: `var<uniform> uniform` is a cyclic declaration, a local
// `vec4f` or `select` breaks the conversion or the ternary printed after it.
constexpr auto kPredeclaredEnumerantsAndTypes = std::to_array<std::string_view>({
    // address spaces and access modes
    "function", "private", "workgroup", "uniform", "read", "write", "read_write",
    // interpolation
    "perspective", "linear", "flat", "center", "centroid", "sample", "first", "either",
    // texel formats
    "rgba8unorm", "rgba8snorm", "rgba8uint", "rgba8sint", "rgba16uint", "rgba16sint", "rgba16float", "r32uint",
    "r32sint", "r32float", "rg32uint", "rg32sint", "rg32float", "rgba32uint", "rgba32sint", "rgba32float",
    "bgra8unorm",
    // types
    "bool", "f32", "i32", "u32", "vec2", "vec3", "vec4", "vec2f", "vec3f", "vec4f", "vec2i", "vec3i", "vec4i",
    "vec2u", "vec3u", "vec4u", "vec2h", "vec3h", "vec4h", "mat2x2", "mat2x3", "mat2x4", "mat3x2", "mat3x3", "mat3x4",
    "mat4x2", "mat4x3", "mat4x4", "array", "atomic", "ptr", "sampler", "sampler_comparison", "texture_1d",
    "texture_2d", "texture_2d_array", "texture_3d", "texture_cube", "texture_cube_array", "texture_multisampled_2d",
    "texture_external", "texture_depth_2d", "texture_depth_2d_array", "texture_depth_cube",
    "texture_depth_cube_array", "texture_depth_multisampled_2d",
});

// Spelling must follow WGSL's capitals exactly, since "textureSample" is caught but
// "texturesample" is not. When the translators begin to print another builtin, it belongs here, or
// a user declaration of that name could hide it from the printed call. These names stay out of
// kReserved so that is_reserved_word("textureSample") remains false.
constexpr auto kBuiltinFunctions = std::to_array<std::string_view>({
    "abs", "acos", "acosh", "all", "any", "arrayLength", "asin", "asinh", "atan", "atanh", "atan2", "bitcast", "ceil",
    "clamp", "cos", "cosh", "countLeadingZeros", "countOneBits", "countTrailingZeros", "cross", "degrees",
    "determinant", "distance", "dot", "dot4U8Packed", "dot4I8Packed", "dpdx", "dpdxCoarse", "dpdxFine", "dpdy",
    "dpdyCoarse", "dpdyFine", "exp", "exp2", "extractBits", "faceForward", "firstLeadingBit", "firstTrailingBit",
    "floor", "fma", "fract", "frexp", "fwidth", "fwidthCoarse", "fwidthFine", "insertBits", "inverseSqrt", "ldexp",
    "length", "log", "log2", "max", "min", "mix", "modf", "normalize", "pack2x16float", "pack2x16snorm",
    "pack2x16unorm", "pack4x8snorm", "pack4x8unorm", "pack4xI8", "pack4xU8", "pack4xI8Clamp", "pack4xU8Clamp", "pow",
    "quantizeToF16", "radians", "reflect", "refract", "reverseBits", "round", "saturate", "select", "sign", "sin",
    "sinh", "smoothstep", "sqrt", "step", "storageBarrier", "tan", "tanh", "textureBarrier", "textureDimensions",
    "textureGather", "textureGatherCompare", "textureLoad", "textureNumLayers", "textureNumLevels",
    "textureNumSamples", "textureSample", "textureSampleBias", "textureSampleCompare", "textureSampleCompareLevel",
    "textureSampleGrad", "textureSampleLevel", "textureSampleBaseClampToEdge", "textureStore", "transpose", "trunc",
    "unpack2x16float", "unpack2x16snorm", "unpack2x16unorm", "unpack4x8snorm", "unpack4x8unorm", "unpack4xI8",
    "unpack4xU8", "workgroupBarrier", "workgroupUniformLoad", "atomicLoad", "atomicStore", "atomicAdd", "atomicSub",
    "atomicMax", "atomicMin", "atomicAnd", "atomicOr", "atomicXor", "atomicExchange", "atomicCompareExchangeWeak",
    "subgroupAdd", "subgroupAll", "subgroupAnd", "subgroupAny", "subgroupBallot", "subgroupBroadcast",
    "subgroupBroadcastFirst", "subgroupElect", "subgroupExclusiveAdd", "subgroupExclusiveMul", "subgroupInclusiveAdd",
    "subgroupInclusiveMul", "subgroupMax", "subgroupMin", "subgroupMul", "subgroupOr", "subgroupShuffle",
    "subgroupShuffleDown", "subgroupShuffleUp", "subgroupShuffleXor", "subgroupXor", "quadBroadcast",
    "quadSwapDiagonal", "quadSwapX", "quadSwapY",
});

}  // namespace

// True for words a declaration cannot use, plus the draft-era words kept in kReserved. A false
// result does not mean the name is free to use in the output: "uniform" gives false here and still
// has to be renamed.
bool is_reserved_word(std::string_view name) {
  return contains(kKeywords, name) || contains(kReserved, name);
}

// Covers only the names listed above, so false can also mean a reserved word: "match" and "loop"
// both give false here.
bool is_predeclared_name(std::string_view name) {
  return contains(kPredeclaredEnumerantsAndTypes, name) || contains(kBuiltinFunctions, name);
}

// "match" is found in kReserved, so the predeclared lists are not searched; "select" misses the
// first three lists and is found in kBuiltinFunctions; "Select" misses all four and is kept. The
// result is only a yes or no, so choosing the new name and keeping it unique are left to the
// caller.
bool must_rename(std::string_view name) { return is_reserved_word(name) || is_predeclared_name(name); }

}  // namespace tarvo::wgsl
