// Node graph values in the byte form that crosses to and from the script side: a u32 payload
// length, then per value a tag byte (0 undefined, 1 number, 2 string, 3 array, 4 object) and
// its payload (f64; u32 length + UTF-8; u32 count + values; u32 count + (string key, value)),
// little-endian. Nesting is limited on both sides.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "anim/node_value.h"

namespace tarvo::render::anim {

constexpr int kMaxValueDepth = 256;

// The block: 4 bytes of payload length, then the payload.
std::vector<std::uint8_t> encodeValue(const NodeValue& value);
// Reads a block of the given total size; false when it is malformed or nested too deep.
bool decodeValue(const std::uint8_t* block, std::size_t size, NodeValue& out);

}  // namespace tarvo::render::anim
