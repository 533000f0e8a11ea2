/*
 * Decodes Base64 in groups of four characters and rejects the whole text at the first character
 * that does not belong; empty text gives an empty result.
 */
#include "realm/surfaces/strict_base64.h"

namespace tarvo::realm {
namespace {

int digit(char c) {
  if (c >= 'A' && c <= 'Z') return c - 'A';
  if (c >= 'a' && c <= 'z') return c - 'a' + 26;
  if (c >= '0' && c <= '9') return c - '0' + 52;
  if (c == '+') return 62;
  if (c == '/') return 63;
  return -1;
}

}  // namespace

std::optional<std::vector<uint8_t>> decodeStrictBase64(std::string_view text) {
  if (text.size() % 4 != 0) return std::nullopt;
  // At most two are counted, so a third "=" reaches digit() and fails.
  size_t padding = 0;
  while (padding < 2 && padding < text.size() && text[text.size() - 1 - padding] == '=') ++padding;
  std::vector<uint8_t> out;
  out.reserve(text.size() / 4 * 3);
  for (size_t i = 0; i < text.size(); i += 4) {
    uint32_t group = 0;
    const bool last = i + 4 == text.size();
    const size_t kept = last ? 4 - padding : 4;
    for (size_t j = 0; j < 4; ++j) {
      int d = j < kept ? digit(text[i + j]) : 0;
      if (d < 0) return std::nullopt;
      group = group << 6 | uint32_t(d);
    }
    out.push_back(uint8_t(group >> 16));
    // "TQ==" keeps two characters and yields one byte; "TWE=" keeps three and yields two.
    if (kept > 2) out.push_back(uint8_t(group >> 8));
    if (kept > 3) out.push_back(uint8_t(group));
  }
  return out;
}

}  // namespace tarvo::realm
