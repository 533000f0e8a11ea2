// The self-contained text and byte utilities of `__native`: UTF-8 decoding, Base64,
// SHA-256 and URL parsing.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace tarvo::realm {

// UTF-8 to UTF-16 by the WHATWG decoder (a leading BOM is kept as U+FEFF). Malformed input
// gives U+FFFD replacements, or nothing at all when `fatal` is set.
std::optional<std::u16string> utf8Decode(std::span<const uint8_t> bytes, bool fatal);

// Standard Base64 with padding and no line breaks.
std::string base64Encode(std::span<const uint8_t> bytes);
// Skips characters outside the alphabet; text that still cannot be decoded gives no bytes.
std::vector<uint8_t> base64Decode(std::string_view text);

std::array<uint8_t, 32> sha256(std::span<const uint8_t> bytes);

struct ParsedURL {
  std::string href, origin, protocol, username, password, host, hostname, port, pathname, search, hash;
};

// `url` resolved against `base` (none: `url` must be absolute); none when that fails or
// the result has no scheme. Components stay exactly as written, percent escapes included.
std::optional<ParsedURL> parseURL(const std::string& url, const std::optional<std::string>& base);

}  // namespace tarvo::realm
