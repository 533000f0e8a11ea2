#pragma once

#include <cstdint>
#include <string_view>
#include <vector>

namespace tarvo::realm {

// The ids of the message ports a posted message carries: after each `"$":"port","id":`
// an optional "-" and decimal digits (none read as 0), in order, duplicates kept.
std::vector<int64_t> portIdsInText(std::string_view text);

}  // namespace tarvo::realm
