/*
 * Turns a flat array of numbers into a cairo path. Each record holds a command, six transform
 * numbers and up to seven arguments; buildCanvasPath checks a record as a whole, then hands it to
 * a PathWriter made for that record. Points are mapped by the record's transform while cairo's own
 * matrix is the identity, so the current point, which carries over from record to record, is in
 * device space. Quadratics, ellipses and tangent arcs all reach cairo as cubic curves.
 */
#include "realm/canvas/canvas_path.h"

#include <algorithm>
#include <cmath>
#include <utility>

#include "realm/canvas/draw_state.h"

namespace tarvo::realm::canvas {
namespace {

// Arguments after the seven leading numbers, indexed by command in the order of the switch in
// buildCanvasPath. An ellipse (4) takes 7, so its record is 14 numbers long.
constexpr int kArgumentCounts[] = {2, 2, 4, 6, 7, 5, 0};

struct PathWriter {
  cairo_t* cr;
  Affine t;

  bool hasPoint() const { return cairo_has_current_point(cr); }
  void moveTo(double x, double y) {
    t.apply(x, y);
    cairo_move_to(cr, x, y);
  }
  void lineTo(double x, double y) {
    t.apply(x, y);
    // Without a current point the line only starts a subpath at its own end.
    if (hasPoint()) cairo_line_to(cr, x, y);
    else cairo_move_to(cr, x, y);
  }
  void curveTo(double x1, double y1, double x2, double y2, double x, double y) {
    // moveTo maps the point itself, so this has to run before x1 and y1 are mapped below;
    // otherwise the transform would be applied twice.
    if (!hasPoint()) moveTo(x1, y1);
    t.apply(x1, y1), t.apply(x2, y2), t.apply(x, y);
    cairo_curve_to(cr, x1, y1, x2, y2, x, y);
  }
  void quadTo(double cx, double cy, double x, double y) {
    if (!hasPoint()) moveTo(cx, cy);
    double x0, y0;
    // The current point is already in device space, so only the control and end points still need
    // mapping.
    cairo_get_current_point(cr, &x0, &y0);
    t.apply(cx, cy), t.apply(x, y);
    // The equal cubic has its controls two thirds of the way from each end to the quadratic's
    // control: ends 0 and 6 with control 3 give 2 and 4.
    cairo_curve_to(cr, x0 + 2.0 / 3 * (cx - x0), y0 + 2.0 / 3 * (cy - y0), x + 2.0 / 3 * (cx - x),
                   y + 2.0 / 3 * (cy - y), x, y);
  }

  // The unit circle's arc, mapped by `unit` (then the record's transform), in cubic pieces
  // of at most a quarter turn.
  void unitArc(const Affine& unit, double start, double sweep) {
    auto point = [&](double x, double y) {
      unit.apply(x, y);
      t.apply(x, y);
      return std::pair{x, y};
    };
    auto [sx, sy] = point(std::cos(start), std::sin(start));
    if (hasPoint()) cairo_line_to(cr, sx, sy);
    else cairo_move_to(cr, sx, sy);
    // The small subtraction keeps rounding from adding a piece: a full turn gives 4, not 5. A zero
    // sweep still gives one.
    const int pieces = std::max(1, int(std::ceil(std::fabs(sweep) / (M_PI / 2) - 1e-9)));
    const double step = sweep / pieces;
    // Handle length for a unit arc of `step`, about 0.5523 for a quarter turn. A negative sweep
    // makes it negative, which turns the handles the other way.
    const double k = 4.0 / 3 * std::tan(step / 4);
    for (int i = 0; i < pieces; ++i) {
      const double a0 = start + step * i, a1 = a0 + step;
      auto [x1, y1] = point(std::cos(a0) - k * std::sin(a0), std::sin(a0) + k * std::cos(a0));
      auto [x2, y2] = point(std::cos(a1) + k * std::sin(a1), std::sin(a1) - k * std::cos(a1));
      auto [x, y] = point(std::cos(a1), std::sin(a1));
      cairo_curve_to(cr, x1, y1, x2, y2, x, y);
    }
  }

  void ellipse(double x, double y, double rx, double ry, double rotation, double start, double sweep) {
    const double cs = std::cos(rotation), sn = std::sin(rotation);
    // Scales the unit circle by the radii, then rotates it, then moves it to the centre.
    const Affine unit{cs * rx, sn * rx, -sn * ry, cs * ry, x, y};
    unitArc(unit, start, sweep);
  }

  // The tangent arc between the lines current→(x1, y1) and (x1, y1)→(x2, y2), worked out in
  // the record's own space.
  void arcTo(double x1, double y1, double x2, double y2, double radius) {
    if (!hasPoint()) return moveTo(x1, y1);
    double x0, y0;
    cairo_get_current_point(cr, &x0, &y0);
    cairo_matrix_t inverse = t.toCairo();
    // The current point must go back through the transform to join the arguments in the record's
    // space. A transform with no inverse leaves just a line to the corner.
    if (!t.invertible() || cairo_matrix_invert(&inverse) != CAIRO_STATUS_SUCCESS) return lineTo(x1, y1);
    cairo_matrix_transform_point(&inverse, &x0, &y0);
    const double ax = x0 - x1, ay = y0 - y1, bx = x2 - x1, by = y2 - y1;
    const double la = std::hypot(ax, ay), lb = std::hypot(bx, by);
    const double cross = ax * by - ay * bx;
    // No corner to round: no radius, two points that coincide, or lines that are parallel within a
    // tolerance relative to their lengths.
    if (radius <= 0 || la == 0 || lb == 0 || std::fabs(cross) < 1e-12 * la * lb) return lineTo(x1, y1);
    const double cosTheta = (ax * bx + ay * by) / (la * lb);
    const double half = std::acos(std::clamp(cosTheta, -1.0, 1.0)) / 2;
    // From the corner to each tangent point. Going (0,0), (10,0), (10,10) with radius 5, the half
    // angle is 45°, so the distance is 5, the tangent points are (5,0) and (10,5), and the centre
    // is (5,5).
    const double distance = radius / std::tan(half);
    const double t1x = x1 + ax / la * distance, t1y = y1 + ay / la * distance;
    const double t2x = x1 + bx / lb * distance, t2y = y1 + by / lb * distance;
    // The centre lies `radius` from the first tangent point, towards the inside of the corner.
    const double side = cross > 0 ? 1 : -1;
    const double centreX = t1x - side * ay / la * radius, centreY = t1y + side * ax / la * radius;
    const double start = std::atan2(t1y - centreY, t1x - centreX);
    const double end = std::atan2(t2y - centreY, t2x - centreX);
    // Brought within half a turn either way, so the arc takes the short side: -3π/2 becomes π/2.
    double sweep = end - start;
    while (sweep > M_PI) sweep -= 2 * M_PI;
    while (sweep < -M_PI) sweep += 2 * M_PI;
    // unitArc also draws the straight line from the current point to the first tangent point.
    unitArc(Affine{radius, 0, 0, radius, centreX, centreY}, start, sweep);
  }
};

}  // namespace

void buildCanvasPath(cairo_t* cr, std::span<const double> records) {
  cairo_matrix_t saved;
  cairo_get_matrix(cr, &saved);
  // cairo keeps path points in device space once they are added, so putting the caller's matrix
  // back at the end does not move them.
  cairo_identity_matrix(cr);
  cairo_new_path(cr);
  size_t at = 0;
  while (records.size() - at >= 7) {
    const double command = records[at];
    // Written as a negation so that NaN also stops the loop, before the conversion to int. Records
    // already added stay in the path.
    if (!(command >= 0 && command < 7)) break;
    const int kind = int(command);
    const size_t length = 7 + size_t(kArgumentCounts[kind]);
    if (records.size() - at < length) break;
    bool finite = true;
    for (size_t i = at; i < at + length; ++i) finite = finite && std::isfinite(records[i]);
    if (!finite) break;
    const double* r = records.data() + at;
    PathWriter writer{cr, Affine{r[1], r[2], r[3], r[4], r[5], r[6]}};
    const double* p = r + 7;
    switch (kind) {
      case 0: writer.moveTo(p[0], p[1]); break;
      case 1: writer.lineTo(p[0], p[1]); break;
      case 2: writer.quadTo(p[0], p[1], p[2], p[3]); break;
      case 3: writer.curveTo(p[0], p[1], p[2], p[3], p[4], p[5]); break;
      case 4: writer.ellipse(p[0], p[1], p[2], p[3], p[4], p[5], p[6]); break;
      case 5: writer.arcTo(p[0], p[1], p[2], p[3], p[4]); break;
      case 6: cairo_close_path(cr); break;
    }
    at += length;
  }
  cairo_set_matrix(cr, &saved);
}

}  // namespace tarvo::realm::canvas
