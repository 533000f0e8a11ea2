// Reading fields of channel messages. Numbers arrive as integers or reals depending on
// how the sender built them, so both read as either; a missing or mistyped field reads
// as the fallback.
#pragma once

#include <cmath>
#include <cstdint>
#include <limits>
#include <string>

#include "platform/plist/plist_value.h"

namespace tarvo::realm {

inline double realField(const plist::Dictionary& message, const std::string& key, double fallback = 0) {
  if (auto* d = plist::find<double>(message, key)) return *d;
  if (auto* i = plist::find<int64_t>(message, key)) return double(*i);
  return fallback;
}

inline int64_t integerField(const plist::Dictionary& message, const std::string& key, int64_t fallback = 0) {
  if (auto* i = plist::find<int64_t>(message, key)) return *i;
  if (auto* d = plist::find<double>(message, key)) {
    // Out-of-range reals saturate instead of being undefined behaviour.
    if (std::isnan(*d)) return fallback;
    if (*d >= 9.2233720368547758e18) return std::numeric_limits<int64_t>::max();
    if (*d <= -9.2233720368547758e18) return std::numeric_limits<int64_t>::min();
    return int64_t(*d);
  }
  return fallback;
}

inline bool boolField(const plist::Dictionary& message, const std::string& key, bool fallback = false) {
  if (auto* b = plist::find<bool>(message, key)) return *b;
  if (auto* i = plist::find<int64_t>(message, key)) return *i != 0;
  return fallback;
}

inline std::string stringField(const plist::Dictionary& message, const std::string& key) {
  auto* s = plist::find<std::string>(message, key);
  return s ? *s : std::string();
}

// Two numbers of an array field such as "size" = [width, height]; false when absent.
inline bool pairField(const plist::Dictionary& message, const std::string& key, double& first, double& second) {
  auto* array = plist::find<plist::Array>(message, key);
  if (!array || array->size() < 2) return false;
  auto number = [](const plist::Value& v, double& out) {
    if (auto* d = v.as<double>()) return out = *d, true;
    if (auto* i = v.as<int64_t>()) return out = double(*i), true;
    return false;
  };
  double a = 0, b = 0;
  if (!number((*array)[0], a) || !number((*array)[1], b)) return false;
  first = a;
  second = b;
  return true;
}

}  // namespace tarvo::realm
