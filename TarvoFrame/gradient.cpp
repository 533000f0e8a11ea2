/*
 * Prepares colour stops for cairo and builds patterns from them. makeGradient clamps the art's
 * colours and adds stops where alpha changes; the pattern functions hand that list to cairo, which
 * continues the end colours outward.
 */
#include "gradient.h"

#include <algorithm>
#include <cmath>
#include <numbers>

namespace tarvo::frame {
namespace {
constexpr int kSubSteps = 32;

Gradient::ColorStop straight(double at, double pr, double pg, double pb, double a) {
  // A transparent point has no colour to recover, and the division below needs a nonzero alpha.
  if (a <= 0) return {at, 0, 0, 0, 0};
  return {at, pr / a, pg / a, pb / a, a};
}

Gradient::ColorStop fromStop(const Stop& s) {
  // A missing channel reads as 0, alpha included, so a colour of three values is fully
  // transparent.
  auto c = [&](size_t i) { return i < s.color.size() ? std::clamp(s.color[i], 0.0, 1.0) : 0.0; };
  return {s.at, c(0), c(1), c(2), c(3)};
}

void addStops(cairo_pattern_t* pattern, const Gradient& gradient) {
  cairo_pattern_set_extend(pattern, CAIRO_EXTEND_PAD);
  for (const auto& s : gradient.stops) cairo_pattern_add_color_stop_rgba(pattern, s.at, s.r, s.g, s.b, s.a);
}
}  // namespace

Gradient makeGradient(std::span<const Stop> stops) {
  Gradient out;
  for (size_t i = 0; i < stops.size(); ++i) {
    Gradient::ColorStop to = fromStop(stops[i]);
    if (i > 0) {
      Gradient::ColorStop from = fromStop(stops[i - 1]);
      // With equal alpha both kinds of blending agree, and two stops at one position form a hard
      // edge, so neither case needs extra stops.
      if (from.a != to.a && to.at > from.at) {
        // Premultiplied blend between the two stops, sampled densely.
        for (int k = 1; k < kSubSteps; ++k) {
          // Halfway from opaque red to transparent black, premultiplied r and a are both 0.5, so
          // the straight stop is full red at half alpha.
          double f = double(k) / kSubSteps;
          auto mix = [&](double u, double v) { return u + (v - u) * f; };
          out.stops.push_back(straight(mix(from.at, to.at), mix(from.r * from.a, to.r * to.a),
                                       mix(from.g * from.a, to.g * to.a), mix(from.b * from.a, to.b * to.a),
                                       mix(from.a, to.a)));
        }
      }
    }
    out.stops.push_back(to);
  }
  return out;
}

PatternHandle linearPattern(const Gradient& gradient, Point start, Point end) {
  auto p = PatternHandle::adopt(cairo_pattern_create_linear(start.x, start.y, end.x, end.y));
  addStops(p.get(), gradient);
  return p;
}

PatternHandle radialPattern(const Gradient& gradient, Point centre, double radius) {
  auto p = PatternHandle::adopt(cairo_pattern_create_radial(centre.x, centre.y, 0, centre.x, centre.y, radius));
  addStops(p.get(), gradient);
  return p;
}

std::pair<Point, Point> gradientLine(const Rect& rect, double degrees) {
  const double theta = degrees * std::numbers::pi / 180;
  const double sn = std::sin(theta), cs = std::cos(theta);
  // Perpendiculars at the line's ends touch the rect's corners: 200 by 100 at 90° gives half =
  // 100, a line across the full width.
  const double half = (std::fabs(sn * rect.w()) + std::fabs(cs * rect.h())) * 0.5;
  const double cx = rect.minX() + rect.w() * 0.5, cy = rect.minY() + rect.h() * 0.5;
  return {Point{cx - sn * half, cy + cs * half}, Point{cx + sn * half, cy - cs * half}};
}

}  // namespace tarvo::frame
