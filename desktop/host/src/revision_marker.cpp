/*
 * Splits a revision into two whole doubles, the low 24 bits and the rest, and joins them again.
 */
#include "tarvo/desktop/host/revision_marker.h"

#include <cmath>

namespace tarvo {
namespace {

constexpr std::uint64_t lowSpan = 16777216;  // 2^24

std::int64_t roundedComponent(double value) {
  // Beyond the 64-bit range the conversion is undefined; such values carry no revision.
  if (!std::isfinite(value) || std::fabs(value) >= 9.2e18) return 0;
  return static_cast<std::int64_t>(std::llround(value));
}

}  // namespace

RevisionMarkerTransform encodeRevisionMarker(std::uint64_t revision) {
  // The added one keeps both parts above zero: 0 gives (1, 1) and 16777217 gives (2, 2).
  return {static_cast<double>(revision / lowSpan + 1), static_cast<double>(revision % lowSpan + 1)};
}

std::uint64_t decodeRevisionMarker(double m33, double m43) {
  if (!std::isfinite(m33) || !std::isfinite(m43)) return 0;
  auto high = static_cast<std::uint64_t>(roundedComponent(m33)) - 1;
  auto low = static_cast<std::uint64_t>(roundedComponent(m43)) - 1;
  // (2, 2) gives high 1 and low 1, so 16777216 | 1 = 16777217.
  return (high * lowSpan) | low;
}

}  // namespace tarvo
