#include "continuous_corners.h"

#include <algorithm>
#include <cmath>
#include <numbers>
#include <optional>
#include <vector>

namespace tarvo::gfx {
namespace {

// The run of a continuous corner along each side, in radii.
constexpr double kRun = 1.5286649465560913;

struct Corner {
  double halfX = 0, halfY = 0, radius = 0;
  double run = 0;                 // kRun · radius
  double blendX = 0, blendY = 0;  // how far each axis has turned into the circular arc
};

Corner cornerOf(double halfX, double halfY, double radius) {
  Corner c{halfX, halfY, radius};
  c.run = kRun * radius;
  // 0 while the side holds the full run of radii, 1 once the radius reaches half the side.
  c.blendX = std::clamp(1.891557216644287 * (kRun - halfX / radius), 0.0, 1.0);
  c.blendY = std::clamp(1.891557216644287 * (kRun - halfY / radius), 0.0, 1.0);
  return c;
}

double cornerPoly(double t) {
  return (((-0.9260540008544922 * t + 3.1560099124908447) * t - 3.6412200927734375) * t + 1.268030047416687) * t +
         0.2685309946537018;
}

// The corner field in run units (u ≥ 0 from where the corner starts); the outline is where
// it reaches 1, and it grows along every ray from u = 0.
double cornerField(const Corner& c, double ux, double uy) {
  const double l = std::hypot(ux, uy);
  const double mx = std::max(ux, uy);
  const double t = mx == 0 ? 0 : std::clamp(std::min(ux, uy) / mx, 0.0, 1.0);
  const double f = (l + 1) - 1 / (1 - t * t * std::clamp(l, 0.0, 1.0) * cornerPoly(t));
  const double gx = std::max(0.0, 1.5286649 * ux - 0.528665), gy = std::max(0.0, 1.5286649 * uy - 0.528665);
  const double g = std::hypot(gx, gy) * 0.6541655659675598 + 0.3458344340324402;
  const double a = f + (g - f) * c.blendX, b = f + (g - f) * c.blendY;
  const double sgn = uy > ux ? 1 : -1;
  const double w = std::clamp(0.5 - sgn + sgn * t, 0.0, 1.0);
  return a + (b - a) * w;
}

// Where the ray from u = 0 at angle theta meets the outline, in run units.
void outlineOnRay(const Corner& c, double theta, double* ux, double* uy) {
  const double dx = std::cos(theta), dy = std::sin(theta);
  double reach;
  if (c.blendX == 0 && c.blendY == 0) {
    // Without the arc blend the outline has a closed form: f = 1 at L = 1 / (1 − t²·poly(t)).
    const double mx = std::max(dx, dy);
    const double t = mx == 0 ? 0 : std::min(dx, dy) / mx;
    reach = 1 / (1 - t * t * cornerPoly(t));
  } else {
    // The field is below 1 at 0 and above it at 3 on every ray.
    double lo = 0, hi = 3;
    for (int i = 0; i < 48; ++i) {
      const double mid = (lo + hi) / 2;
      (cornerField(c, mid * dx, mid * dy) < 1 ? lo : hi) = mid;
    }
    reach = (lo + hi) / 2;
  }
  *ux = reach * dx;
  *uy = reach * dy;
}

struct Point2 {
  double x, y;
};

// One corner's outline in the positive quadrant relative to the centre, from the vertical
// side (theta 0) round to the horizontal one; where the corner's run is longer than half a
// side the curve is cut where it crosses the centre line, so that the four quadrants meet.
std::vector<Point2> quadrantOutline(const Corner& c, int points) {
  const double startX = c.halfX - c.run, startY = c.halfY - c.run;  // where the corner begins
  auto toBox = [&](double ux, double uy) { return Point2{startX + c.run * ux, startY + c.run * uy}; };
  std::vector<Point2> out;
  out.reserve(size_t(points) + 2);
  bool havePrevious = false, previousInside = false;
  Point2 previous{};
  for (int i = 0; i < points; ++i) {
    const double theta = (std::numbers::pi / 2) * i / (points - 1);
    double ux, uy;
    outlineOnRay(c, theta, &ux, &uy);
    const Point2 p = toBox(ux, uy);
    const bool inside = p.x >= 0 && p.y >= 0;
    if (havePrevious && inside != previousInside) {
      // The crossing of the centre line between the two samples.
      const bool acrossY = (p.y < 0) != (previous.y < 0);
      const double s = acrossY ? previous.y / (previous.y - p.y) : previous.x / (previous.x - p.x);
      Point2 cut{previous.x + (p.x - previous.x) * s, previous.y + (p.y - previous.y) * s};
      (acrossY ? cut.y : cut.x) = 0;
      out.push_back(cut);
    }
    if (inside) out.push_back(p);
    havePrevious = true;
    previousInside = inside;
    previous = p;
  }
  return out;
}

}  // namespace

int continuousCornerPoints(float radiusPixels, float sagPixels) {
  const double r = std::isfinite(radiusPixels) ? std::clamp(double(radiusPixels), 0.0, 1e5) : 0.0;
  const double sag = std::isfinite(sagPixels) ? std::clamp(double(sagPixels), 1e-3, 1.0) : 1e-3;
  // Chords of length s sag s²/(8R) from a curve of radius R; the corner's tightest bend is
  // about half its radius, so s = √(4·r·sag).
  const double chord = std::clamp(std::sqrt(4 * r * sag), 0.15, 8.0);
  // The curve is about 1.2 runs long over the quarter turn.
  const double length = 1.2 * kRun * r * (std::numbers::pi / 2);
  return int(std::clamp(std::ceil(length / chord) + 1, 4.0, 1024.0));
}

namespace {

// A closed polygon from one quadrant's points (lower right, traced from the vertical side
// round to the horizontal one), mirrored into the other three: clockwise in y-down coordinates.
Path mirroredPolygon(double cx, double cy, const std::vector<Point2>& quadrant) {
  PathBuilder builder;
  bool first = true;
  auto emit = [&](double x, double y) {
    if (first) builder.moveTo(float(cx + x), float(cy + y));
    else builder.lineTo(float(cx + x), float(cy + y));
    first = false;
  };
  for (const Point2& p : quadrant) emit(p.x, p.y);
  for (auto it = quadrant.rbegin(); it != quadrant.rend(); ++it) emit(-it->x, it->y);
  for (const Point2& p : quadrant) emit(-p.x, -p.y);
  for (auto it = quadrant.rbegin(); it != quadrant.rend(); ++it) emit(it->x, -it->y);
  builder.close();
  return builder.detach();
}

// The outline's quadrant moved outward by amount along its normals (inward when negative;
// each vertex's normal is that of the chord through its neighbours; the ends sit on the sides
// or the centre lines, where the outline is square to the axis). Inward it is valid while the
// amount stays well below the curve's tightest bend, and kept within the quadrant.
std::vector<Point2> offsetQuadrant(const std::vector<Point2>& outline, double amount) {
  std::vector<Point2> out;
  out.reserve(outline.size());
  for (size_t i = 0; i < outline.size(); ++i) {
    double nx, ny;
    if (i == 0) {
      nx = 1, ny = 0;
    } else if (i + 1 == outline.size()) {
      nx = 0, ny = 1;
    } else {
      const double dx = outline[i + 1].x - outline[i - 1].x, dy = outline[i + 1].y - outline[i - 1].y;
      const double length = std::hypot(dx, dy);
      nx = length > 0 ? dy / length : 0, ny = length > 0 ? -dx / length : 0;
    }
    out.push_back({std::max(0.0, outline[i].x + amount * nx), std::max(0.0, outline[i].y + amount * ny)});
  }
  return out;
}

}  // namespace

std::optional<ContinuousCornerRegions> continuousCornerRegions(const Rect& box, float radius, float depth, float sag,
                                                               int pointsPerCorner) {
  const double halfX = double(box.width()) / 2, halfY = double(box.height()) / 2;
  const double cx = double(box.left) + halfX, cy = double(box.top) + halfY;
  const double r = std::min({double(radius), halfX, halfY});
  const double d = depth;
  if (!(halfX > 0) || !(halfY > 0) || !(r > 0) || !(d > 0) || !std::isfinite(cx) || !std::isfinite(cy) ||
      !std::isfinite(d) || !std::isfinite(sag))
    return std::nullopt;
  // Near its zero the field rises at least 0.8 times as fast as the distance from it (0.97
  // and more for most boxes), so points depth / 0.8 from the outline, plus the chords' sag,
  // are at least depth inside (outside) by the field.
  const double inset = d / 0.8 + std::max(double(sag), 0.0);
  const Corner c = cornerOf(halfX, halfY, r);
  const std::vector<Point2> outline = quadrantOutline(c, std::clamp(pointsPerCorner, 3, 1024));
  std::vector<Point2> inner;
  if (r >= 5 * inset) {
    inner = offsetQuadrant(outline, -inset);
  } else {
    // A corner too tight to offset: the cross of the two rectangles the inset straight
    // sides span, whose points all lie the inset inside the sides and short of every
    // corner's reach.
    const double sideX = halfX - inset, sideY = halfY - inset;
    const double reachX = halfX - c.run - inset, reachY = halfY - c.run - inset;
    if (!(reachX > 0) || !(reachY > 0)) return std::nullopt;
    inner = {{sideX, 0}, {sideX, reachY}, {reachX, reachY}, {reachX, sideY}};
  }
  ContinuousCornerRegions out;
  out.interior = mirroredPolygon(cx, cy, inner);
  PathBuilder band;
  band.setFillType(PathFillType::kEvenOdd);
  band.addPath(mirroredPolygon(cx, cy, offsetQuadrant(outline, inset)));
  band.addPath(out.interior);
  out.band = band.detach();
  return out;
}

double continuousCornerDistance(double px, double py, double halfWidth, double halfHeight, double radius) {
  const double ax = std::fabs(px), ay = std::fabs(py);
  if (!(radius > 0)) return std::max(ax - halfWidth, ay - halfHeight);
  const Corner c = cornerOf(halfWidth, halfHeight, radius);
  const double rm = c.run + (radius - c.run) * std::max(c.blendX, c.blendY);
  const double qx = ax - halfWidth + rm, qy = ay - halfHeight + rm;
  const double ux = std::max(0.0, (ax - halfWidth + c.run) / c.run),
               uy = std::max(0.0, (ay - halfHeight + c.run) / c.run);
  return std::min(std::max(qx, qy), 0.0) + c.run * (cornerField(c, ux, uy) - 1);
}

}  // namespace tarvo::gfx
