// The words WGSL keeps for itself (keywords and reserved words). Both shader translators write
// WGSL and must never declare one of these, so they share this one list.
#pragma once

#include <string_view>

namespace tarvo::wgsl {

// True for a WGSL keyword or reserved word (case-sensitive, as WGSL is).
bool is_reserved_word(std::string_view name);

}  // namespace tarvo::wgsl
