#include "wgsl_reserved_words.h"

#include <algorithm>
#include <array>

namespace tarvo::wgsl {
namespace {

constexpr std::array<std::string_view, 173> kReservedWords = {
    "alias", "break", "case", "const", "const_assert", "continue", "continuing", "default", "diagnostic", "discard",
    "else", "enable", "false", "fn", "for", "if", "let", "loop", "override", "requires", "return", "struct", "switch",
    "true", "var", "while", "NULL", "Self", "abstract", "active", "alignas", "alignof", "as", "asm", "asm_fragment",
    "async", "attribute", "auto", "await", "become", "cast", "catch", "class", "co_await", "co_return", "co_yield",
    "coherent", "column_major", "common", "compile", "compile_fragment", "concept", "const_cast", "consteval",
    "constexpr", "constinit", "crate", "debugger", "decltype", "delete", "demote", "demote_to_helper", "do",
    "dynamic_cast", "enum", "explicit", "export", "extends", "extern", "external", "fallthrough", "filter", "final",
    "finally", "friend", "from", "fxgroup", "get", "goto", "groupshared", "handle", "highp", "implements", "import",
    "inline", "instanceof", "interface", "layout", "lowp", "macro", "mat", "mediump", "meta", "mod", "module", "move",
    "mut", "mutable", "namespace", "new", "nil", "noinline", "nointerpolation", "noperspective", "null", "nullptr",
    "of", "operator", "package", "packoffset", "partition", "pass", "patch", "pixelfragment", "precise", "precision",
    "premerge", "priv", "protected", "pub", "public", "register", "reinterpret_cast", "resource", "restrict", "self",
    "sizeof", "smooth", "snorm", "static", "static_assert", "static_cast", "std", "storage", "string", "subroutine",
    "super", "target", "template", "this", "thread_local", "throw", "trait", "try", "typedef", "typeid", "typename",
    "union", "unless", "unorm", "unsafe", "unsized", "use", "using", "varying", "vec", "virtual", "volatile", "wgsl",
    "where", "with", "writeonly", "yield", "bf16", "f16", "f64", "i8", "i16", "i64", "u8", "u16", "u64", "void",
};

}  // namespace

bool is_reserved_word(std::string_view name) {
  return std::find(kReservedWords.begin(), kReservedWords.end(), name) != kReservedWords.end();
}

}  // namespace tarvo::wgsl
