// Lenient reading of layout JSON: a missing, null or mistyped member reads as the
// fallback, so no page text can make a layout fail.
#pragma once

#include <array>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "realm/layers/layer.h"

namespace tarvo::realm {

inline std::optional<double> numberAt(const nlohmann::json& object, const char* key) {
  if (!object.is_object()) return std::nullopt;
  auto it = object.find(key);
  if (it == object.end() || !it->is_number()) return std::nullopt;
  return it->get<double>();
}

inline double numberAt(const nlohmann::json& object, const char* key, double fallback) {
  return numberAt(object, key).value_or(fallback);
}

inline bool isTrue(const nlohmann::json& object, const char* key) {
  if (!object.is_object()) return false;
  auto it = object.find(key);
  return it != object.end() && it->is_boolean() && it->get<bool>();
}

inline const nlohmann::json* memberAt(const nlohmann::json& object, const char* key) {
  if (!object.is_object()) return nullptr;
  auto it = object.find(key);
  return it == object.end() || it->is_null() ? nullptr : &*it;
}

inline LayerRect rectAt(const nlohmann::json* object) {
  if (!object) return {};
  return {numberAt(*object, "x", 0), numberAt(*object, "y", 0), numberAt(*object, "width", 0),
          numberAt(*object, "height", 0)};
}

}  // namespace tarvo::realm
