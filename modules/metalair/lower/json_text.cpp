/*
 * Builds quoted JSON string literals byte by byte.
 */
#include "lower/json_text.h"

namespace metalair {

std::string write_json_string(std::string_view text) {
  static const char kHex[] = "0123456789abcdef";
  std::string out = "\"";
  for (char c : text) {
    // Plain char may be signed, so without the cast UTF-8 bytes from 0x80 up could compare below
    // 0x20.
    const auto byte = static_cast<unsigned char>(c);
    if (c == '"') {
      out += "\\\"";
    } else if (c == '\\') {
      out += "\\\\";
    } else if (byte < 0x20) {
      out += "\\u00";
      out.push_back(kHex[byte >> 4]);
      out.push_back(kHex[byte & 15]);
    } else {
      out.push_back(c);
    }
  }
  out += "\"";
  return out;
}

}  // namespace metalair
