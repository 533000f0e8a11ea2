// What the script passes with each drawing call: transform, styles, shadow and line style.
#pragma once

#include <cairo.h>

#include <array>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "app/CairoPtr.h"

namespace tarvo::realm::canvas {

// [a, b, c, d, e, f]: x' = a·x + c·y + e, y' = b·x + d·y + f.
struct Affine {
  double a = 1, b = 0, c = 0, d = 1, e = 0, f = 0;
  // Singular or not finite: cairo would refuse it, and nothing drawn through it is visible.
  bool invertible() const;
  cairo_matrix_t toCairo() const { return {a, b, c, d, e, f}; }
  void apply(double& x, double& y) const {
    const double nx = a * x + c * y + e;
    y = b * x + d * y + f;
    x = nx;
  }
};

struct GradientStop {
  double offset, r, g, b, a;
};
struct Gradient {
  bool linear = true;
  std::vector<double> coords;  // x0 y0 x1 y1, or x0 y0 r0 x1 y1 r1
  std::vector<GradientStop> stops;
};

// A pattern image (premultiplied, in cairo's order) with its repetition text.
struct CanvasPattern {
  app::CairoPtr<cairo_surface_t> image;
  std::string repetition;
};

struct Paint {
  std::optional<Gradient> gradient;
  std::shared_ptr<CanvasPattern> pattern;
  Affine patternMatrix;
  std::array<double, 4> color{0, 0, 0, 1};  // r, g, b 0-255, a 0-1
};

struct Shadow {
  double r = 0, g = 0, b = 0, a = 0, blur = 0, offsetX = 0, offsetY = 0;
};

struct DrawState {
  Affine m;
  double alpha = 1;
  cairo_operator_t op = CAIRO_OPERATOR_OVER;
  cairo_filter_t filter = CAIRO_FILTER_BILINEAR;
  bool filterRequested = false;  // a "filter" other than "none"
  std::optional<Shadow> shadow;
  Paint fill, stroke;
  double lineWidth = 1, miterLimit = 10, dashOffset = 0;
  cairo_line_cap_t cap = CAIRO_LINE_CAP_BUTT;
  cairo_line_join_t join = CAIRO_LINE_JOIN_MITER;
  std::vector<double> dash;
};

// The "op" names and the operators they select, in a fixed order.
struct CompositeName {
  const char* name;
  cairo_operator_t op;
};
std::span<const CompositeName> compositeNames();
// The composite operation of an "op" name; unknown names are normal blending.
cairo_operator_t compositeOperator(const std::string& name);
// "none", "medium" and "high"; anything else is low.
cairo_filter_t smoothingFilter(const std::string& name);

}  // namespace tarvo::realm::canvas
