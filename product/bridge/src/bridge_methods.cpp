/*
 * Lists the methods a page may call by name with the kind of value each accepts, and holds the
 * rules for reading those values. DesktopBridge walks the rows to dispatch a request and checks
 * handler names against them. Nothing here changes at run time; which document may call a method
 * is the route table's decision.
 */
#include "tarvo/product/bridge/bridge_methods.h"

#include <algorithm>
#include <array>

namespace tarvo {
namespace {

using T = BridgeValueType;

// Row order matters: dispatch makes its grid check on reaching "solid", before matching that row,
// so the names in ignoredInGrid must stay at or below it, or they would run in grid windows. The
// types matter too: "config-write" and "appearance" dereference their value unchecked, relying on
// the match made here.
constexpr std::array kMethods{
    BridgeMethod{"install-update"},
    BridgeMethod{"agent", T::object},
    BridgeMethod{"scan"},
    BridgeMethod{"cli-offer"},
    BridgeMethod{"cli-install"},
    BridgeMethod{"menus", T::array},
    BridgeMethod{"config-write", T::object},
    BridgeMethod{"home-app-storage"},
    BridgeMethod{"auth-read"},
    BridgeMethod{"auth-take-handoff"},
    BridgeMethod{"auth-write", T::object},
    BridgeMethod{"auth-clear"},
    BridgeMethod{"auth-refresh"},
    BridgeMethod{"auth-login"},
    BridgeMethod{"web-authentication"},
    BridgeMethod{"browser-window-open"},
    BridgeMethod{"browser-window-close", T::string},
    BridgeMethod{"open-external"},
    BridgeMethod{"open-window"},
    BridgeMethod{"focus"},
    BridgeMethod{"minimize"},
    BridgeMethod{"close"},
    BridgeMethod{"fullscreen"},
    BridgeMethod{"stay-on-top", T::number},
    BridgeMethod{"solid", T::number},
    BridgeMethod{"appearance", T::string},
    BridgeMethod{"devtools", T::number},
    BridgeMethod{"capture"},
    BridgeMethod{"drag"},
    BridgeMethod{"resize", T::string},
    BridgeMethod{"gesture-end"},
    BridgeMethod{"grid-layout"},
    BridgeMethod{"window-frame"},
    BridgeMethod{"device-turn", T::objectOrNone},
    BridgeMethod{"mouse-passthrough", T::number},
    BridgeMethod{"simulator-id"},
    BridgeMethod{"scope-id"},
    BridgeMethod{"device"},
    BridgeMethod{"posture"},
    BridgeMethod{"orientation"},
    BridgeMethod{"scale"},
    BridgeMethod{"bezels"},
    BridgeMethod{"capture-rect"},
    BridgeMethod{"device-rect"},
    BridgeMethod{"hit-rects"},
};

}  // namespace

std::span<const BridgeMethod> bridgeMethods() { return kMethods; }

bool valueHasType(const std::optional<nlohmann::json>& value, BridgeValueType type) {
  switch (type) {
    case T::any: return true;
    case T::object: return value && value->is_object();
    case T::array: return value && value->is_array();
    case T::string: return value && value->is_string();
    // Booleans pass as numbers, so "devtools" takes true as well as 1.
    case T::number: return value && (value->is_number() || value->is_boolean());
    case T::objectOrNone: return !value || value->is_object();
  }
  return false;
}

// Null means an unknown name or a value of the wrong type, without telling which.
const BridgeMethod* findBridgeMethod(std::string_view name, const std::optional<nlohmann::json>& value) {
  auto found = std::find_if(kMethods.begin(), kMethods.end(), [&](const BridgeMethod& method) {
    return method.name == name && valueHasType(value, method.type);
  });
  return found == kMethods.end() ? nullptr : &*found;
}

// Follows JavaScript truth: 0, "" and null are false, while "0" and an empty array are true.
bool bridgeTruth(const std::optional<nlohmann::json>& value) {
  if (!value || value->is_null()) return false;
  if (value->is_boolean()) return value->get<bool>();
  if (value->is_number()) return value->get<double>() != 0;
  if (value->is_string()) return !value->get_ref<const std::string&>().empty();
  return true;
}

// For a route that is not refused, a grid window answers these with null before the value's type
// is checked.
bool ignoredInGrid(std::string_view name) {
  return name == "solid" || name == "drag" || name == "resize" || name == "mouse-passthrough";
}

}  // namespace tarvo
