/*
 * Lookup, update and numeric reading of graph values. Wrong kinds and missing members yield
 * undefined or 0 instead of an error, so lookups can be chained without checks.
 */
#include "anim/node_value.h"

#include <cmath>

#include "anim/locale_numbers.h"

namespace tarvo::render::anim {

const NodeValue& undefinedValue() {
  // A static object, so memberOf can return a reference that stays valid after the call.
  static const NodeValue value;  // immutable
  return value;
}

const NodeValue& memberOf(const NodeValue& value, std::string_view key) {
  if (value.kind != value_kind::kObject) return undefinedValue();
  for (const auto& [name, member] : value.object)
    if (name == key) return member;
  return undefinedValue();
}

void setMember(NodeValue& object, const std::string& key, const NodeValue& value) {
  for (auto& [name, member] : object.object)
    if (name == key) {
      member = value;
      return;
    }
  object.object.emplace_back(key, value);
}

double numberOf(const NodeValue& value) {
  if (value.kind == value_kind::kNumber) return value.number;
  // Reads a leading number: "12px" gives 12, and text without one gives 0.
  if (value.kind == value_kind::kString) return parseNumber(value.string.c_str(), nullptr);
  return 0;
}

bool isNodeReference(const NodeValue& value) {
  // 1.5, -1 and NaN all fail here.
  return value.kind == value_kind::kNumber && std::isfinite(value.number) && std::trunc(value.number) == value.number &&
         value.number >= 0 && value.number <= 2147483647.0;
}

}  // namespace tarvo::render::anim
