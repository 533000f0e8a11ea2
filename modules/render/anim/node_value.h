// The node graph's one value type: undefined, number, string, array or object (members in
// insertion order). A value owns its parts; copies are deep.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace tarvo::render::anim {

namespace value_kind {
constexpr std::int32_t kUndefined = 0, kNumber = 1, kString = 2, kArray = 3, kObject = 4;
}

struct NodeValue {
  std::int32_t kind = value_kind::kUndefined;
  double number = 0;
  std::string string;
  std::vector<NodeValue> array;
  std::vector<std::pair<std::string, NodeValue>> object;

  static NodeValue ofNumber(double n) {
    NodeValue v;
    v.kind = value_kind::kNumber;
    v.number = n;
    return v;
  }
  static NodeValue ofString(std::string s) {
    NodeValue v;
    v.kind = value_kind::kString;
    v.string = std::move(s);
    return v;
  }
  static NodeValue ofArray(std::vector<NodeValue> items = {}) {
    NodeValue v;
    v.kind = value_kind::kArray;
    v.array = std::move(items);
    return v;
  }
  static NodeValue ofObject() {
    NodeValue v;
    v.kind = value_kind::kObject;
    return v;
  }
  bool operator==(const NodeValue&) const = default;
};

// The shared undefined value.
const NodeValue& undefinedValue();
// The first member with this key; the shared undefined when none (or not an object).
const NodeValue& memberOf(const NodeValue& value, std::string_view key);
// Sets the first member with this key in place, or appends a new one.
void setMember(NodeValue& object, const std::string& key, const NodeValue& value);
// Number of kind 1, the C locale's strtod reading of kind 2, else 0.
double numberOf(const NodeValue& value);
// A finite, integral number from 0 to 2147483647.
bool isNodeReference(const NodeValue& value);

}  // namespace tarvo::render::anim
