#include "realm/services/port_ids.h"

namespace tarvo::realm {

std::vector<int64_t> portIdsInText(std::string_view text) {
  static constexpr std::string_view marker = R"("$":"port","id":)";
  std::vector<int64_t> ids;
  size_t pos = 0;
  while ((pos = text.find(marker, pos)) != std::string_view::npos) {
    pos += marker.size();
    const bool negative = pos < text.size() && text[pos] == '-';
    if (negative) ++pos;
    // Accumulate unsigned so an overlong run of digits wraps instead of overflowing.
    uint64_t value = 0;
    while (pos < text.size() && text[pos] >= '0' && text[pos] <= '9') value = value * 10 + uint64_t(text[pos++] - '0');
    ids.push_back(negative ? int64_t(0 - value) : int64_t(value));
  }
  return ids;
}

}  // namespace tarvo::realm
