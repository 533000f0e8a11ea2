#include "utf8.h"

#include <string_view>

namespace metalair {
namespace {

// What a lead byte announces: the sequence length and the allowed range of the second byte
// (narrowed for overlong forms, surrogates and code points above U+10FFFF). 0 when invalid.
struct Lead {
  std::size_t length = 0;
  std::uint8_t lo = 0x80, hi = 0xBF;
};

Lead classify(std::uint8_t c) {
  Lead lead;
  if (c < 0x80) {
    lead.length = 1;
  } else if (c >= 0xC2 && c <= 0xDF) {
    lead.length = 2;
  } else if (c >= 0xE0 && c <= 0xEF) {
    lead.length = 3;
    if (c == 0xE0) lead.lo = 0xA0;
    if (c == 0xED) lead.hi = 0x9F;
  } else if (c >= 0xF0 && c <= 0xF4) {
    lead.length = 4;
    if (c == 0xF0) lead.lo = 0x90;
    if (c == 0xF4) lead.hi = 0x8F;
  }
  return lead;
}

// Bytes of the sequence at i that are well formed so far: the whole length when it is
// complete, else the maximal valid prefix (at least one byte), which lossy conversion
// replaces once.
std::size_t valid_prefix(std::span<const std::uint8_t> b, std::size_t i, bool& complete) {
  const Lead lead = classify(b[i]);
  complete = false;
  if (lead.length == 0) return 1;
  std::size_t k = 1;
  if (k < lead.length && i + k < b.size() && b[i + k] >= lead.lo && b[i + k] <= lead.hi) {
    ++k;
    while (k < lead.length && i + k < b.size() && b[i + k] >= 0x80 && b[i + k] <= 0xBF) ++k;
  }
  complete = k == lead.length;
  return k;
}

}  // namespace

bool is_valid_utf8(std::span<const std::uint8_t> bytes) {
  for (std::size_t i = 0; i < bytes.size();) {
    bool complete;
    i += valid_prefix(bytes, i, complete);
    if (!complete) return false;
  }
  return true;
}

std::string utf8_lossy(std::span<const std::uint8_t> bytes) {
  std::string out;
  out.reserve(bytes.size());
  for (std::size_t i = 0; i < bytes.size();) {
    bool complete;
    const std::size_t n = valid_prefix(bytes, i, complete);
    if (complete) out.append(reinterpret_cast<const char*>(bytes.data() + i), n);
    else out += "\xEF\xBF\xBD";
    i += n;
  }
  return out;
}

}  // namespace metalair
