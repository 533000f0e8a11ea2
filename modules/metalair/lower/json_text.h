// JSON string literals for the metadata documents.
#pragma once

#include <string>
#include <string_view>

namespace metalair {

// A double quote, the text with '"', '\' and code points below 0x20 escaped (\u00XX), a double
// quote. Everything else, UTF-8 included, is copied unchanged.
std::string write_json_string(std::string_view text);

}  // namespace metalair
