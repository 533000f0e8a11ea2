/*
 * Builds the text of error messages, by filling placeholders and by writing numbers in
 * hexadecimal.
 */
#include "air_error.h"

namespace metalair {

std::string format_message(std::string_view pattern, std::initializer_list<std::string_view> parts) {
  std::string out;
  auto part = parts.begin();
  std::size_t i = 0;
  while (i < pattern.size()) {
    // Once the parts run out, further placeholders are copied as they stand; surplus parts are
    // dropped.
    if (part != parts.end() && pattern.compare(i, 2, "{}") == 0) {
      out.append(*part++);
      i += 2;
    } else {
      out.push_back(pattern[i++]);
    }
  }
  return out;
}

std::string lower_hex(std::uint64_t v) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string out;
  do {
    out.insert(out.begin(), kDigits[v & 0xF]);
    v >>= 4;
  } while (v);
  return out;
}

}  // namespace metalair
