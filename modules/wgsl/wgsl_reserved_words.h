// The words WGSL keeps for itself (keywords and reserved words) and the predeclared names the
// translators' output relies on. Both shader translators write WGSL and must never declare one
// of these, so they share these lists.
#pragma once

#include <string_view>

namespace tarvo::wgsl {

// True for a WGSL keyword or reserved word (case-sensitive, as WGSL is).
bool is_reserved_word(std::string_view name);

// True for a predeclared enumerant (address space, access mode, interpolation, texel format),
// type or builtin function: a declaration may shadow one, but then the translator's own text
// that names it (`var<uniform>`, `vec4f(...)`, `select(...)`) means the user's declaration.
bool is_predeclared_name(std::string_view name);

// A name a translator has to rename before declaring it: either of the above.
bool must_rename(std::string_view name);

}  // namespace tarvo::wgsl
