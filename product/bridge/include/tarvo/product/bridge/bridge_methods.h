#pragma once
// The method table of the desktop bridge: every name the page may call, in the order the handler
// tries them, with the value type an entry requires. Which documents each one answers is in the
// table of document routes (document_routes.h).

#include <nlohmann/json.hpp>

#include <optional>
#include <span>
#include <string_view>

namespace tarvo {

enum class BridgeValueType {
  any,  // every value, including none
  object,
  array,
  string,
  number,  // numbers and booleans alike: the page's true and false arrive as numbers
  objectOrNone,
};

struct BridgeMethod {
  std::string_view name;
  BridgeValueType type = BridgeValueType::any;
};

// The whole table in dispatch order.
std::span<const BridgeMethod> bridgeMethods();

// The entry the handler picks for a name and value: the first entry with that name whose type
// the value has. None when the name is unknown or the value has the wrong type.
const BridgeMethod* findBridgeMethod(std::string_view name, const std::optional<nlohmann::json>& value);

bool valueHasType(const std::optional<nlohmann::json>& value, BridgeValueType type);

// A value's truth as the page means it: false for none, null, false, 0 and the empty string.
bool bridgeTruth(const std::optional<nlohmann::json>& value);

// In grid mode these are answered null without effect, whatever their value.
bool ignoredInGrid(std::string_view name);

}  // namespace tarvo
