// Binary property lists, format "bplist00" (version 1.0).
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "plist_value.h"

namespace tarvo::plist {

struct DecodeLimits {
  // Upper bound on the values a decode may produce. Objects can be shared by
  // reference, so a small file can describe an exponentially large tree.
  size_t maxValues = 1u << 22;
  // Upper bound on nesting of arrays and dictionaries.
  size_t maxDepth = 512;
  // Upper bound on the string and data bytes a decode may produce: this many times the
  // input's size, plus 1 MiB. A shared data object is copied into every place that
  // refers to it, so a few kilobytes could otherwise ask for gigabytes.
  size_t maxExpansion = 16;
};

// Encodes `value`; on failure returns nothing and, when `error` is given, says why
// (a null, a string that is not UTF-8, nesting too deep).
std::optional<std::vector<uint8_t>> encodeBinary(const Value& value, std::string* error = nullptr);

// Decodes a whole binary property list; malformed, truncated, cyclic or oversized
// input gives nothing and the reason in `error`.
std::optional<Value> decodeBinary(std::span<const uint8_t> bytes, std::string* error = nullptr,
                                  DecodeLimits limits = {});

}  // namespace tarvo::plist
