// Standard Base64 (RFC 4648 alphabet with "=" padding) that accepts nothing else: no
// line breaks, spaces or other characters.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

namespace tarvo::realm {

std::optional<std::vector<uint8_t>> decodeStrictBase64(std::string_view text);

}  // namespace tarvo::realm
