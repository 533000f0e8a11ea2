/*
 * Maps transforms, operator names and smoothing names onto what cairo takes. One constant table
 * pairs the operator names with cairo's operators and serves two lookups: compositeNames hands it
 * out whole, for callers that number the names by position, and compositeOperator finds an entry
 * through a hash map built from it. Unknown names fall back to a default instead of failing.
 */
#include "realm/canvas/draw_state.h"

#include <cmath>
#include <unordered_map>

namespace tarvo::realm::canvas {

bool Affine::invertible() const {
  const double det = a * d - b * c;
  // Testing the determinant for zero is not enough: with a = d = 1e-160 and no skew it is about
  // 1e-320, finite and non-zero, but its reciprocal overflows to infinity, so the matrix is
  // refused.
  return std::isfinite(a) && std::isfinite(b) && std::isfinite(c) && std::isfinite(d) && std::isfinite(e) &&
         std::isfinite(f) && std::isfinite(det) && det != 0 && std::isfinite(1 / det);
}

namespace {

// A name's position is its code: the state reader's script numbers the names from 0 in this order,
// so "xor" is 10, and the native side indexes this same table with that number.
constexpr CompositeName kCompositeNames[] = {
    {"source-over", CAIRO_OPERATOR_OVER},
    {"source-in", CAIRO_OPERATOR_IN},
    {"source-out", CAIRO_OPERATOR_OUT},
    {"source-atop", CAIRO_OPERATOR_ATOP},
    {"destination-over", CAIRO_OPERATOR_DEST_OVER},
    {"destination-in", CAIRO_OPERATOR_DEST_IN},
    {"destination-out", CAIRO_OPERATOR_DEST_OUT},
    {"destination-atop", CAIRO_OPERATOR_DEST_ATOP},
    {"lighter", CAIRO_OPERATOR_ADD},
    {"copy", CAIRO_OPERATOR_SOURCE},
    {"xor", CAIRO_OPERATOR_XOR},
    {"multiply", CAIRO_OPERATOR_MULTIPLY},
    {"screen", CAIRO_OPERATOR_SCREEN},
    {"overlay", CAIRO_OPERATOR_OVERLAY},
    {"darken", CAIRO_OPERATOR_DARKEN},
    {"lighten", CAIRO_OPERATOR_LIGHTEN},
    {"color-dodge", CAIRO_OPERATOR_COLOR_DODGE},
    {"color-burn", CAIRO_OPERATOR_COLOR_BURN},
    {"hard-light", CAIRO_OPERATOR_HARD_LIGHT},
    {"soft-light", CAIRO_OPERATOR_SOFT_LIGHT},
    {"difference", CAIRO_OPERATOR_DIFFERENCE},
    {"exclusion", CAIRO_OPERATOR_EXCLUSION},
    {"hue", CAIRO_OPERATOR_HSL_HUE},
    {"saturation", CAIRO_OPERATOR_HSL_SATURATION},
    {"color", CAIRO_OPERATOR_HSL_COLOR},
    {"luminosity", CAIRO_OPERATOR_HSL_LUMINOSITY},
};

}  // namespace

std::span<const CompositeName> compositeNames() { return kCompositeNames; }

cairo_operator_t compositeOperator(const std::string& name) {
  // Built once, on first use; function-local statics are initialised thread-safely.
  static const std::unordered_map<std::string, cairo_operator_t> table = [] {
    std::unordered_map<std::string, cairo_operator_t> byName;
    for (const CompositeName& entry : kCompositeNames) byName.emplace(entry.name, entry.op);
    return byName;
  }();
  auto found = table.find(name);
  return found == table.end() ? CAIRO_OPERATOR_OVER : found->second;
}

cairo_filter_t smoothingFilter(const std::string& name) {
  if (name == "none") return CAIRO_FILTER_NEAREST;
  if (name == "high") return CAIRO_FILTER_BEST;
  if (name == "medium") return CAIRO_FILTER_GOOD;
  return CAIRO_FILTER_BILINEAR;
}

}  // namespace tarvo::realm::canvas
