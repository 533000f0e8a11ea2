/*
 * Reads loosely typed JSON with fixed fallbacks. A lookup through jsonMember gives a null value
 * when the member is absent or the parent is not an object, and the converters turn null, arrays
 * and objects into 0 or false, so a lookup can feed a conversion with no check between. Text goes
 * through the leading-number parsers.
 */
#include "tarvo/desktop/json_values.h"

#include <cctype>
#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <limits>
#include <string>

namespace tarvo {

const nlohmann::json& jsonMember(const nlohmann::json& object, std::string_view key) {
  // Static because callers receive a reference that must outlive the call.
  static const nlohmann::json null;
  if (!object.is_object()) return null;
  auto found = object.find(key);
  return found == object.end() ? null : *found;
}

long long leadingInteger(std::string_view text) {
  std::string copy(text);
  errno = 0;
  // "7668/x" gives 7668; text with no leading digits gives 0.
  long long value = std::strtoll(copy.c_str(), nullptr, 10);
  return value;  // strtoll clamps to LLONG_MIN/LLONG_MAX on overflow
}

double leadingNumber(std::string_view text) {
  std::string copy(text);
  double value = std::strtod(copy.c_str(), nullptr);
  // "inf", "nan" and an overflowing "1e999" all become 0.
  return std::isfinite(value) ? value : 0;
}

long long jsonInteger(const nlohmann::json& value) {
  if (value.is_number_integer()) return value.get<long long>();
  if (value.is_number_float()) {
    double number = value.get<double>();
    if (!std::isfinite(number)) return 0;
    // As a double the maximum rounds up to 2^63, so >= stops the first value the cast below cannot
    // hold.
    if (number >= static_cast<double>(std::numeric_limits<long long>::max()))
      return std::numeric_limits<long long>::max();
    if (number <= static_cast<double>(std::numeric_limits<long long>::min()))
      return std::numeric_limits<long long>::min();
    return static_cast<long long>(number);
  }
  if (value.is_boolean()) return value.get<bool>() ? 1 : 0;
  if (value.is_string()) return leadingInteger(value.get_ref<const std::string&>());
  return 0;
}

double jsonNumber(const nlohmann::json& value) {
  if (value.is_number()) return value.get<double>();
  if (value.is_boolean()) return value.get<bool>() ? 1 : 0;
  if (value.is_string()) return leadingNumber(value.get_ref<const std::string&>());
  return 0;
}

bool jsonBool(const nlohmann::json& value) {
  if (value.is_boolean()) return value.get<bool>();
  if (value.is_number()) return value.get<double>() != 0;
  if (value.is_string()) {
    // Text counts as true when it starts with Y, y, T, t or a non-zero digit.
    for (char c : value.get_ref<const std::string&>()) {
      // "007" is true at the 7; "0.5" stops at the point and is false.
      if (std::isspace(static_cast<unsigned char>(c)) || c == '+' || c == '-' || c == '0') continue;
      return c == 'Y' || c == 'y' || c == 'T' || c == 't' || (c >= '1' && c <= '9');
    }
  }
  return false;
}

}  // namespace tarvo
