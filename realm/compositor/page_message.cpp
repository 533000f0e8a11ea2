/*
 * Cuts a page's message into its four fields at the first three bars, and writes script numbers
 * back as text.
 */
#include "realm/compositor/page_message.h"

#include <charconv>
#include <cmath>
#include <cstdlib>

namespace tarvo::realm {

std::optional<CompositorPageMessage> parseCompositorPageMessage(std::string_view text) {
  size_t first = text.find('|');
  if (first == std::string_view::npos) return std::nullopt;
  size_t second = text.find('|', first + 1);
  if (second == std::string_view::npos) return std::nullopt;
  size_t third = text.find('|', second + 1);
  if (third == std::string_view::npos) return std::nullopt;
  CompositorPageMessage message;
  message.kind = std::string(text.substr(0, first));
  std::string ident(text.substr(first + 1, second - first - 1));
  char* end = nullptr;
  message.ident = std::strtod(ident.c_str(), &end);
  // strtod leaves `end` at the start when nothing converts, as with an empty ident.
  if (end == ident.c_str()) message.ident = 0;
  message.session = std::string(text.substr(second + 1, third - second - 1));
  message.json = std::string(text.substr(third + 1));
  return message;
}

std::string formatScriptNumber(double value) {
  // The bound lies under 2^53, so the cast is exact: 5.0 gives "5". Other values take the shortest
  // form that reads back as the same double.
  if (std::isfinite(value) && value == std::trunc(value) && std::fabs(value) < 9.0e15)
    return std::to_string(static_cast<long long>(value));
  char buffer[64];
  auto result = std::to_chars(buffer, buffer + sizeof buffer, value);
  return std::string(buffer, result.ptr);
}

}  // namespace tarvo::realm
