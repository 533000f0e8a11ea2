// Queries and operations on the script classes Path and PathBuilder: point containment, tight
// bounds, boolean operations, path data text in and out, command lists, interpolation between
// paths, and the elliptical and tangent arcs of PathBuilder.
#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "bind/bind.h"
#include "bind/value_block.h"
#include "gfx/contour_measure.h"
#include "gfx/paint.h"
#include "gfx/path.h"
#include "gfx/path_ops.h"
#include "module/drawing/drawing_effect_bindings.h"
#include "module/drawing/drawing_values.h"

namespace tarvo::render::drawing {
namespace {

using gfx::Path;
using gfx::PathVerb;
using gfx::Point;

constexpr float kPi = 3.14159265358979f;

Point lerp(Point a, Point b, float t) { return {a.x + (b.x - a.x) * t, a.y + (b.y - a.y) * t}; }
Point quadAt(const Point* p, float t) { return lerp(lerp(p[0], p[1], t), lerp(p[1], p[2], t), t); }
Point cubicAt(const Point* p, float t) {
  const Point ab = lerp(p[0], p[1], t), bc = lerp(p[1], p[2], t), cd = lerp(p[2], p[3], t);
  return lerp(lerp(ab, bc, t), lerp(bc, cd, t), t);
}

// Calls segment(start, points, verb) for every line, quadratic and cubic, with each contour
// closed by a line back to its start (as filling treats it).
template <typename F>
void forEachSegment(const Path& path, F&& segment) {
  const auto& pts = path.points();
  std::size_t at = 0;
  Point start{0, 0}, last{0, 0};
  bool open = false;
  const auto closeContour = [&] {
    if (open && (last.x != start.x || last.y != start.y)) {
      const Point line[2] = {last, start};
      segment(line, PathVerb::kLine);
    }
    open = false;
    last = start;
  };
  for (PathVerb verb : path.verbs()) {
    switch (verb) {
      case PathVerb::kMove:
        closeContour();
        start = last = pts[at++];
        break;
      case PathVerb::kLine: {
        const Point line[2] = {last, pts[at]};
        segment(line, verb);
        last = pts[at++];
        open = true;
        break;
      }
      case PathVerb::kQuad: {
        const Point quad[3] = {last, pts[at], pts[at + 1]};
        segment(quad, verb);
        last = pts[at + 1];
        at += 2;
        open = true;
        break;
      }
      case PathVerb::kCubic: {
        const Point cubic[4] = {last, pts[at], pts[at + 1], pts[at + 2]};
        segment(cubic, verb);
        last = pts[at + 2];
        at += 3;
        open = true;
        break;
      }
      case PathVerb::kClose: closeContour(); break;
    }
  }
  closeContour();
}

// Pieces a curve is cut into so each is within a few hundredths of a unit of its chord.
int curvePieces(const Point* p, int count) {
  float length = 0;
  for (int i = 1; i < count; ++i) length += std::hypot(p[i].x - p[i - 1].x, p[i].y - p[i - 1].y);
  return std::clamp(int(std::ceil(std::sqrt(length) * 2)), 1, 256);
}

// Point containment under the path's fill type; points on the outline count as inside.
bool containsPoint(const Path& path, float x, float y) {
  if (!std::isfinite(x) || !std::isfinite(y)) return false;
  const bool inverse = path.isInverseFillType();
  if (path.isEmpty()) return inverse;
  const gfx::Rect bounds = path.getBounds();
  if (x < bounds.left || x > bounds.right || y < bounds.top || y > bounds.bottom) return inverse;
  int winding = 0;
  bool onEdge = false;
  const auto line = [&](Point a, Point b) {
    // On the segment (within a small distance): inside whatever the winding says.
    const float dx = b.x - a.x, dy = b.y - a.y, len2 = dx * dx + dy * dy;
    const float t = len2 > 0 ? std::clamp(((x - a.x) * dx + (y - a.y) * dy) / len2, 0.f, 1.f) : 0.f;
    if (std::hypot(a.x + dx * t - x, a.y + dy * t - y) <= 1e-4f) onEdge = true;
    if ((a.y <= y) == (b.y <= y)) return;
    const float cross = (b.x - a.x) * (y - a.y) - (x - a.x) * (b.y - a.y);
    if (b.y > a.y ? cross > 0 : cross < 0) winding += b.y > a.y ? 1 : -1;
  };
  forEachSegment(path, [&](const Point* p, PathVerb verb) {
    if (verb == PathVerb::kLine) return line(p[0], p[1]);
    const int count = verb == PathVerb::kQuad ? 3 : 4;
    const int pieces = curvePieces(p, count);
    Point previous = p[0];
    for (int i = 1; i <= pieces; ++i) {
      const float t = float(i) / float(pieces);
      const Point next = i == pieces ? p[count - 1] : (count == 3 ? quadAt(p, t) : cubicAt(p, t));
      line(previous, next);
      previous = next;
    }
  });
  if (onEdge) return !inverse;
  const bool inside = path.isEvenOdd() ? (winding & 1) != 0 : winding != 0;
  return inside != inverse;
}

// Bounds of the outline itself: end points and the curves' extremes (not their control points).
gfx::Rect tightBounds(const Path& path) {
  if (path.isEmpty()) return {};
  float left = INFINITY, top = INFINITY, right = -INFINITY, bottom = -INFINITY;
  const auto add = [&](Point p) {
    left = std::min(left, p.x);
    top = std::min(top, p.y);
    right = std::max(right, p.x);
    bottom = std::max(bottom, p.y);
  };
  // Roots in (0, 1) of a t² + b t + c.
  const auto roots = [](float a, float b, float c, float* out) {
    int n = 0;
    const auto keep = [&](float t) {
      if (t > 0 && t < 1) out[n++] = t;
    };
    if (std::fabs(a) < 1e-12f) {
      if (std::fabs(b) > 1e-12f) keep(-c / b);
      return n;
    }
    const float d = b * b - 4 * a * c;
    if (d < 0) return n;
    const float s = std::sqrt(d);
    keep((-b + s) / (2 * a));
    keep((-b - s) / (2 * a));
    return n;
  };
  // Lone moves count too (as CanvasKit's).
  for (std::size_t i = 0, at = 0; i < path.verbs().size(); ++i) {
    if (path.verbs()[i] == PathVerb::kMove) add(path.points()[at]);
    at += std::size_t(gfx::pointsForVerb(path.verbs()[i]));
  }
  forEachSegment(path, [&](const Point* p, PathVerb verb) {
    if (verb == PathVerb::kLine) {
      add(p[0]);
      add(p[1]);
      return;
    }
    add(p[0]);
    float ts[4];
    if (verb == PathVerb::kQuad) {
      add(p[2]);
      for (int axis = 0; axis < 2; ++axis) {
        const auto v = [&](int i) { return axis == 0 ? p[i].x : p[i].y; };
        const int n = roots(0, 2 * (v(0) - 2 * v(1) + v(2)), 2 * (v(1) - v(0)), ts);
        for (int k = 0; k < n; ++k) add(quadAt(p, ts[k]));
      }
    } else {
      add(p[3]);
      for (int axis = 0; axis < 2; ++axis) {
        const auto v = [&](int i) { return axis == 0 ? p[i].x : p[i].y; };
        const float a = 3 * (-v(0) + 3 * v(1) - 3 * v(2) + v(3)), b = 6 * (v(0) - 2 * v(1) + v(2)),
                    c = 3 * (v(1) - v(0));
        const int n = roots(a, b, c, ts);
        for (int k = 0; k < n; ++k) add(cubicAt(p, ts[k]));
      }
    }
  });
  return gfx::Rect::makeLTRB(left, top, right, bottom);
}

// Numbers in path data text: at most eight significant digits, no trailing zeros.
void appendNumber(std::string& out, float v) {
  char text[32];
  std::snprintf(text, sizeof text, "%.8g", double(v));
  out += text;
}
// Path data text of the outline; a closed contour whose last point is not its start gets its
// closing line written out before the close, as CanvasKit's iteration reports it.
std::string svgText(const Path& path) {
  std::string out;
  std::size_t at = 0;
  const auto& pts = path.points();
  Point start{0, 0};
  for (PathVerb verb : path.verbs()) {
    static const char letters[] = {'M', 'L', 'Q', 'C', 'Z'};
    if (verb == PathVerb::kMove) start = pts[at];
    if (verb == PathVerb::kClose && at > 0 && (pts[at - 1].x != start.x || pts[at - 1].y != start.y)) {
      out += 'L';
      appendNumber(out, start.x);
      out += ' ';
      appendNumber(out, start.y);
    }
    out += letters[std::size_t(verb)];
    const int n = gfx::pointsForVerb(verb);
    for (int i = 0; i < n; ++i) {
      if (i > 0) out += ' ';
      appendNumber(out, pts[at].x);
      out += ' ';
      appendNumber(out, pts[at].y);
      ++at;
    }
  }
  return out;
}

// An elliptical arc from the last point to (x, y), as path data draws it: radii rx, ry, the
// ellipse turned by rotation degrees, the large or the small arc, clockwise (positive angles)
// when sweep. Radii too small to reach are scaled up; a zero radius or no distance is a line.
void ellipticalArcTo(Path& path, float rx, float ry, float rotation, bool large, bool sweep, float x, float y) {
  Point from{0, 0};
  if (!path.getLastPt(&from)) path.moveTo(0, 0);
  rx = std::fabs(rx);
  ry = std::fabs(ry);
  if (rx == 0 || ry == 0 || (from.x == x && from.y == y)) {
    path.lineTo(x, y);
    return;
  }
  const double phi = double(rotation) * kPi / 180, cs = std::cos(phi), sn = std::sin(phi);
  const double hx = (double(from.x) - x) / 2, hy = (double(from.y) - y) / 2;
  const double x1 = cs * hx + sn * hy, y1 = -sn * hx + cs * hy;
  double a = rx, b = ry;
  const double lambda = x1 * x1 / (a * a) + y1 * y1 / (b * b);
  if (lambda > 1) {
    a *= std::sqrt(lambda);
    b *= std::sqrt(lambda);
  }
  const double num = a * a * b * b - a * a * y1 * y1 - b * b * x1 * x1;
  const double den = a * a * y1 * y1 + b * b * x1 * x1;
  double k = den > 0 ? std::sqrt(std::max(0.0, num / den)) : 0;
  if (large == sweep) k = -k;
  const double cx1 = k * a * y1 / b, cy1 = -k * b * x1 / a;
  const double cx = cs * cx1 - sn * cy1 + (double(from.x) + x) / 2, cy = sn * cx1 + cs * cy1 + (double(from.y) + y) / 2;
  const auto angle = [](double ux, double uy, double vx, double vy) {
    return std::atan2(ux * vy - uy * vx, ux * vx + uy * vy);
  };
  const double theta = angle(1, 0, (x1 - cx1) / a, (y1 - cy1) / b);
  double delta = angle((x1 - cx1) / a, (y1 - cy1) / b, (-x1 - cx1) / a, (-y1 - cy1) / b);
  if (sweep && delta < 0) delta += 2 * kPi;
  if (!sweep && delta > 0) delta -= 2 * kPi;
  const int pieces = std::max(1, int(std::ceil(std::fabs(delta) / (kPi / 2) - 1e-6)));
  const double step = delta / pieces, handle = 4.0 / 3.0 * std::tan(step / 4);
  const auto onEllipse = [&](double t, double* px, double* py, double* dx, double* dy) {
    const double ex = a * std::cos(t), ey = b * std::sin(t), tx = -a * std::sin(t), ty = b * std::cos(t);
    *px = cs * ex - sn * ey + cx;
    *py = sn * ex + cs * ey + cy;
    *dx = cs * tx - sn * ty;
    *dy = sn * tx + cs * ty;
  };
  for (int i = 0; i < pieces; ++i) {
    double p0x, p0y, d0x, d0y, p1x, p1y, d1x, d1y;
    onEllipse(theta + step * i, &p0x, &p0y, &d0x, &d0y);
    onEllipse(theta + step * (i + 1), &p1x, &p1y, &d1x, &d1y);
    const bool last = i + 1 == pieces;
    path.cubicTo(float(p0x + handle * d0x), float(p0y + handle * d0y), float(p1x - handle * d1x),
                 float(p1y - handle * d1y), last ? x : float(p1x), last ? y : float(p1y));
  }
}

// The arc of the given radius tangent to the line from the last point to (x1, y1) and to the
// line from there to (x2, y2), joined by a line; a line to (x1, y1) when the lines do not turn.
void tangentArcTo(Path& path, float x1, float y1, float x2, float y2, float radius) {
  Point from{0, 0};
  if (!path.getLastPt(&from)) path.moveTo(0, 0);
  const float bx = x1 - from.x, by = y1 - from.y, ax = x2 - x1, ay = y2 - y1;
  const float bl = std::hypot(bx, by), al = std::hypot(ax, ay);
  if (radius == 0 || bl == 0 || al == 0) {
    path.lineTo(x1, y1);
    return;
  }
  const float ux = bx / bl, uy = by / bl, vx = ax / al, vy = ay / al;
  const float cosh = ux * vx + uy * vy, sinh = ux * vy - uy * vx;
  if (std::fabs(sinh) <= 1e-6f) {
    path.lineTo(x1, y1);
    return;
  }
  const float dist = std::fabs(radius * (1 - cosh) / sinh);
  path.lineTo(x1 - dist * ux, y1 - dist * uy);
  pathConicTo(path, x1, y1, x1 + dist * vx, y1 + dist * vy, std::sqrt(0.5f + cosh * 0.5f));
}

// Path data text: M L H V C S Q T A Z in both cases; null for malformed text.
class PathDataParser {
 public:
  explicit PathDataParser(const std::string& text) : s_(text) {}

  std::optional<Path> parse() {
    Path path;
    char command = 0;
    Point current{0, 0}, start{0, 0}, lastControl{0, 0};
    char previous = 0;
    for (;;) {
      skipSpace();
      if (at_ >= s_.size()) break;
      const char c = s_[at_];
      if (std::isalpha(static_cast<unsigned char>(c))) {
        command = c;
        ++at_;
      } else if (command == 0 || command == 'Z' || command == 'z') {
        return std::nullopt;
      } else if (command == 'M') {
        command = 'L';  // numbers after a move continue as lines
      } else if (command == 'm') {
        command = 'l';
      }
      const bool relative = std::islower(static_cast<unsigned char>(command)) != 0;
      const Point o = relative ? current : Point{0, 0};
      float v[7];
      switch (std::toupper(static_cast<unsigned char>(command))) {
        case 'M':
          if (!numbers(v, 2)) return std::nullopt;
          current = start = {o.x + v[0], o.y + v[1]};
          path.moveTo(current.x, current.y);
          break;
        case 'L':
          if (!numbers(v, 2)) return std::nullopt;
          current = {o.x + v[0], o.y + v[1]};
          path.lineTo(current.x, current.y);
          break;
        case 'H':
          if (!numbers(v, 1)) return std::nullopt;
          current.x = o.x + v[0];
          path.lineTo(current.x, current.y);
          break;
        case 'V':
          if (!numbers(v, 1)) return std::nullopt;
          current.y = (relative ? current.y : 0) + v[0];
          path.lineTo(current.x, current.y);
          break;
        case 'C':
          if (!numbers(v, 6)) return std::nullopt;
          lastControl = {o.x + v[2], o.y + v[3]};
          path.cubicTo(o.x + v[0], o.y + v[1], lastControl.x, lastControl.y, o.x + v[4], o.y + v[5]);
          current = {o.x + v[4], o.y + v[5]};
          break;
        case 'S': {
          if (!numbers(v, 4)) return std::nullopt;
          const bool follows = previous == 'C' || previous == 'S';
          const Point c1 = follows ? Point{2 * current.x - lastControl.x, 2 * current.y - lastControl.y} : current;
          lastControl = {o.x + v[0], o.y + v[1]};
          path.cubicTo(c1.x, c1.y, lastControl.x, lastControl.y, o.x + v[2], o.y + v[3]);
          current = {o.x + v[2], o.y + v[3]};
          break;
        }
        case 'Q':
          if (!numbers(v, 4)) return std::nullopt;
          lastControl = {o.x + v[0], o.y + v[1]};
          path.quadTo(lastControl.x, lastControl.y, o.x + v[2], o.y + v[3]);
          current = {o.x + v[2], o.y + v[3]};
          break;
        case 'T': {
          if (!numbers(v, 2)) return std::nullopt;
          const bool follows = previous == 'Q' || previous == 'T';
          lastControl = follows ? Point{2 * current.x - lastControl.x, 2 * current.y - lastControl.y} : current;
          path.quadTo(lastControl.x, lastControl.y, o.x + v[0], o.y + v[1]);
          current = {o.x + v[0], o.y + v[1]};
          break;
        }
        case 'A': {
          bool large = false, sweep = false;
          if (!numbers(v, 3) || !flag(&large) || !flag(&sweep) || !numbers(v + 3, 2)) return std::nullopt;
          ellipticalArcTo(path, v[0], v[1], v[2], large, sweep, o.x + v[3], o.y + v[4]);
          current = {o.x + v[3], o.y + v[4]};
          break;
        }
        case 'Z':
          path.close();
          current = start;
          break;
        default: return std::nullopt;
      }
      previous = char(std::toupper(static_cast<unsigned char>(command)));
    }
    return path;
  }

 private:
  void skipSpace() {
    while (at_ < s_.size() && (std::isspace(static_cast<unsigned char>(s_[at_])) || s_[at_] == ',')) ++at_;
  }
  bool numbers(float* out, int count) {
    for (int i = 0; i < count; ++i) {
      skipSpace();
      const char* begin = s_.c_str() + at_;
      char* end = nullptr;
      const float v = std::strtof(begin, &end);
      if (end == begin || !std::isfinite(v)) return false;
      at_ += std::size_t(end - begin);
      out[i] = v;
    }
    return true;
  }
  bool flag(bool* out) {
    skipSpace();
    if (at_ >= s_.size() || (s_[at_] != '0' && s_[at_] != '1')) return false;
    *out = s_[at_++] == '1';
    return true;
  }
  const std::string& s_;
  std::size_t at_ = 0;
};

// Contours as short lines (within a few hundredths of a unit), for stroking: a closed contour
// ends back at its start. Contours of no length are left out.
struct FlatContour {
  std::vector<Point> points;
  bool closed = false;
};
std::vector<FlatContour> flattenContours(const Path& path) {
  std::vector<FlatContour> out;
  FlatContour current;
  const auto finish = [&] {
    if (current.closed && current.points.size() > 1 &&
        (current.points.back().x != current.points.front().x || current.points.back().y != current.points.front().y))
      current.points.push_back(current.points.front());
    const bool hasLength = std::any_of(current.points.begin(), current.points.end(), [&](const Point& p) {
      return p.x != current.points.front().x || p.y != current.points.front().y;
    });
    if (hasLength) out.push_back(std::move(current));
    current = FlatContour();
  };
  const auto& pts = path.points();
  std::size_t at = 0;
  for (PathVerb verb : path.verbs()) {
    const Point last = current.points.empty() ? Point{0, 0} : current.points.back();
    switch (verb) {
      case PathVerb::kMove:
        finish();
        current.points.push_back(pts[at++]);
        break;
      case PathVerb::kLine: current.points.push_back(pts[at++]); break;
      case PathVerb::kQuad:
      case PathVerb::kCubic: {
        const int count = verb == PathVerb::kQuad ? 3 : 4;
        Point curve[4] = {last, pts[at], pts[at + 1], count == 4 ? pts[at + 2] : Point{}};
        const int pieces = curvePieces(curve, count);
        for (int i = 1; i <= pieces; ++i) {
          const float t = float(i) / float(pieces);
          current.points.push_back(i == pieces ? curve[count - 1]
                                               : (count == 3 ? quadAt(curve, t) : cubicAt(curve, t)));
        }
        at += std::size_t(count - 1);
        break;
      }
      case PathVerb::kClose:
        current.closed = true;
        {
          const Point start = current.points.empty() ? Point{0, 0} : current.points.front();
          finish();
          current.points.push_back(start);  // a segment after a close starts from there
        }
        break;
    }
  }
  finish();
  return out;
}

// The path's contours measured as the drawing layer measures them for dashes and scripts'
// contour measures (Skia's chords); contours of no length are left out.
std::vector<gfx::Ref<gfx::ContourMeasure>> measuredContours(const Path& path) {
  std::vector<gfx::Ref<gfx::ContourMeasure>> contours = gfx::measureContours(path, false, 1);
  std::erase_if(contours, [](const gfx::Ref<gfx::ContourMeasure>& c) { return !(c->length() > 0); });
  return contours;
}

// The stretch of a contour from distance d0 to d1, starting a new contour (or joining the
// path's last point when join); nothing for an empty stretch.
void appendStretch(const gfx::ContourMeasure& c, float d0, float d1, Path& out, bool join) {
  d0 = std::max(d0, 0.f);
  d1 = std::min(d1, c.length());
  if (!(d0 < d1)) return;
  c.segment(d0, d1, !join, &out);
}

// The parts of the outline between two fractions of its whole length (contours end to end);
// inverted: the rest, from the end fraction on, then up to the start fraction. Null for the
// trims that change nothing or are not numbers, as CanvasKit answers.
Path* trimmed(const Path& path, float startT, float stopT, bool inverted) {
  if (!std::isfinite(startT) || !std::isfinite(stopT)) return nullptr;
  if (startT <= 0 && stopT >= 1 && !inverted) return nullptr;
  startT = std::clamp(startT, 0.f, 1.f);
  stopT = std::clamp(stopT, 0.f, 1.f);
  if (startT >= stopT && inverted) return nullptr;
  const auto contours = measuredContours(path);
  float total = 0;
  for (const auto& c : contours) total += c->length();
  auto out = std::make_unique<Path>();
  const auto add = [&](float a, float b) {
    float offset = 0;
    for (const auto& c : contours) {
      appendStretch(*c, a - offset, b - offset, *out, false);
      offset += c->length();
    }
  };
  if (inverted) {
    add(stopT * total, total);
    add(0, startT * total);
  } else {
    add(startT * total, stopT * total);
  }
  return out.release();
}

// Dashes of on, off lengths along each contour, starting phase into the pattern; on a closed
// contour the dash under its start is drawn last, joined to the last dash when that one runs to
// the end. Null for a pattern CanvasKit refuses or one of more than a million dashes.
Path* dashed(const Path& path, float on, float off, float phase) {
  const float interval = on + off;
  if (!std::isfinite(on) || !std::isfinite(off) || !std::isfinite(phase) || on < 0 || off < 0 || !(interval > 0))
    return nullptr;
  const auto contours = measuredContours(path);
  double dashes = 0;
  for (const auto& measured : contours) dashes += std::ceil(measured->length() / interval);
  if (dashes > 1e6) return nullptr;
  phase = std::fmod(phase, interval);
  if (phase < 0) phase += interval;
  auto out = std::make_unique<Path>();
  for (const auto& measured : contours) {
    const gfx::ContourMeasure& c = *measured;
    const bool closed = c.isClosed();
    // On parts lie at [k·interval − phase, + on) along the contour.
    bool deferred = false, lastReachesEnd = false;
    float deferredEnd = 0;
    for (double k = 0;; ++k) {
      const double begin = k * interval - phase, end = begin + on;
      if (begin >= c.length()) break;
      if (end <= 0) continue;
      if (closed && begin <= 0) {
        deferred = true;
        deferredEnd = float(end);
        continue;
      }
      appendStretch(c, float(begin), float(end), *out, false);
      lastReachesEnd = end >= c.length();
    }
    if (deferred) appendStretch(c, 0, deferredEnd, *out, lastReachesEnd);
  }
  return out.release();
}

// The record "StrokeOpts".
struct StrokeOpts {
  float width = 1;
  float miter_limit = 4;
  gfx::StrokeJoin join = gfx::StrokeJoin::kMiter;
  gfx::StrokeCap cap = gfx::StrokeCap::kButt;
  float precision = 1;
};

// The area a stroke covers, as a path filled by winding: per contour one quadrilateral per
// segment and one piece per join and cap, each turned the same way round so they add up, then
// merged into the outline of their union (kept as pieces should merging refuse them). Curves
// are stroked along their short lines. Null for strokes of no width (hairlines), which cover no
// area, and for options that are not numbers.
Path* stroked(const Path& path, const StrokeOpts& opts) {
  if (!(opts.width > 0) || !std::isfinite(opts.width) || !std::isfinite(opts.miter_limit) ||
      static_cast<std::uint32_t>(opts.join) > 2 || static_cast<std::uint32_t>(opts.cap) > 2)
    return nullptr;
  const float h = opts.width / 2;
  auto out = std::make_unique<Path>();
  const auto piece = [&](std::vector<Point> poly) {
    float area = 0;
    for (std::size_t i = 0; i < poly.size(); ++i) {
      const Point a = poly[i], b = poly[(i + 1) % poly.size()];
      area += a.x * b.y - b.x * a.y;
    }
    if (area == 0) return;
    if (area < 0) std::reverse(poly.begin(), poly.end());
    out->moveTo(poly[0].x, poly[0].y);
    for (std::size_t i = 1; i < poly.size(); ++i) out->lineTo(poly[i].x, poly[i].y);
    out->close();
  };
  const int circleSides = std::clamp(
      int(std::ceil(2 * kPi /
                    std::acos(std::max(0.f, 1 - 0.1f / std::max(h * std::max(opts.precision, 0.01f), 0.1f))))),
      8, 256);
  const auto disc = [&](Point c) {
    std::vector<Point> poly;
    for (int i = 0; i < circleSides; ++i) {
      const float a = 2 * kPi * float(i) / float(circleSides);
      poly.push_back({c.x + h * std::cos(a), c.y + h * std::sin(a)});
    }
    piece(std::move(poly));
  };
  const auto join = [&](Point p, Point u, Point v) {
    const float cross = u.x * v.y - u.y * v.x, dot = u.x * v.x + u.y * v.y;
    if (std::fabs(cross) < 1e-6f && dot > 0) return;
    if (opts.join == gfx::StrokeJoin::kRound) return disc(p);
    const Point n1{-u.y, u.x}, n2{-v.y, v.x};
    for (float side : {1.f, -1.f})
      piece({p, {p.x + side * h * n1.x, p.y + side * h * n1.y}, {p.x + side * h * n2.x, p.y + side * h * n2.y}});
    if (opts.join != gfx::StrokeJoin::kMiter || 1 + dot <= 0) return;
    if (1 / std::sqrt((1 + dot) / 2) > opts.miter_limit) return;
    const float side = cross > 0 ? -1.f : 1.f, k = h / (1 + n1.x * n2.x + n1.y * n2.y);
    piece({p,
           {p.x + side * h * n1.x, p.y + side * h * n1.y},
           {p.x + side * k * (n1.x + n2.x), p.y + side * k * (n1.y + n2.y)},
           {p.x + side * h * n2.x, p.y + side * h * n2.y}});
  };
  for (const FlatContour& c : flattenContours(path)) {
    std::vector<Point> pts;
    for (const Point& q : c.points)
      if (pts.empty() || q.x != pts.back().x || q.y != pts.back().y) pts.push_back(q);
    if (pts.size() < 2) continue;
    std::vector<Point> dirs;
    for (std::size_t i = 1; i < pts.size(); ++i) {
      const float dx = pts[i].x - pts[i - 1].x, dy = pts[i].y - pts[i - 1].y, len = std::hypot(dx, dy);
      dirs.push_back({dx / len, dy / len});
      const Point n{-dirs.back().y * h, dirs.back().x * h};
      piece({{pts[i - 1].x + n.x, pts[i - 1].y + n.y},
             {pts[i].x + n.x, pts[i].y + n.y},
             {pts[i].x - n.x, pts[i].y - n.y},
             {pts[i - 1].x - n.x, pts[i - 1].y - n.y}});
    }
    for (std::size_t i = 1; i < dirs.size(); ++i) join(pts[i], dirs[i - 1], dirs[i]);
    if (c.closed) {
      join(pts.front(), dirs.back(), dirs.front());
      continue;
    }
    for (int end = 0; end < 2; ++end) {
      const Point p = end == 0 ? pts.front() : pts.back();
      const Point u = end == 0 ? Point{-dirs.front().x, -dirs.front().y} : dirs.back();  // outwards
      if (opts.cap == gfx::StrokeCap::kRound) {
        disc(p);
      } else if (opts.cap == gfx::StrokeCap::kSquare) {
        const Point n{-u.y * h, u.x * h}, f{u.x * h, u.y * h};
        piece({{p.x + n.x, p.y + n.y},
               {p.x + n.x + f.x, p.y + n.y + f.y},
               {p.x - n.x + f.x, p.y - n.y + f.y},
               {p.x - n.x, p.y - n.y}});
      }
    }
  }
  // The pieces merged into one outline, so that no edge lies inside the stroke.
  Path merged;
  if (gfx::simplifyPath(*out, &merged)) {
    merged.setFillType(gfx::PathFillType::kWinding);
    *out = std::move(merged);
  }
  return out.release();
}

// Path.
bool pathContains(Path& path, float x, float y) { return containsPoint(path, x, y); }
void pathTightBounds(Path& path, std::uint32_t out) {
  writeRect(out, tightBounds(path), "Path._computeTightBounds: no output");
}
std::string pathToSVGString(Path& path) { return svgText(path); }
// The verb codes with their points, as a flat list of numbers.
bind::Value pathToCmds(Path& path) {
  bind::ValueBlock block;
  std::size_t count = 0;
  for (PathVerb verb : path.verbs()) count += 1 + 2 * std::size_t(gfx::pointsForVerb(verb));
  block.array(std::uint32_t(count));
  static const int codes[] = {0, 1, 2, 4, 5};
  std::size_t at = 0;
  for (PathVerb verb : path.verbs()) {
    block.number(codes[std::size_t(verb)]);
    for (int i = 0; i < gfx::pointsForVerb(verb); ++i, ++at) {
      block.number(path.points()[at].x);
      block.number(path.points()[at].y);
    }
  }
  return block.take();
}
Path* pathFromSVGString(std::string text) {
  std::optional<Path> path = PathDataParser(text).parse();
  return path ? std::make_unique<Path>(std::move(*path)).release() : nullptr;
}
Path* pathTrimmed(Path& path, float startT, float stopT, bool complement) {
  return trimmed(path, startT, stopT, complement);
}
Path* pathDashed(Path& path, float on, float off, float phase) { return dashed(path, on, off, phase); }
Path* pathStroked(Path& path, StrokeOpts opts) { return stroked(path, opts); }
bool canInterpolate(Path& a, Path& b) { return a.verbs() == b.verbs() && a.countPoints() == b.countPoints(); }
// start × weight + end × (1 − weight), point by point; null unless the verbs agree.
Path* interpolatePaths(Path& start, Path& end, float weight) {
  if (!canInterpolate(start, end)) return nullptr;
  std::vector<Point> points(start.points().size());
  for (std::size_t i = 0; i < points.size(); ++i) {
    const Point a = start.points()[i], b = end.points()[i];
    points[i] = {b.x + (a.x - b.x) * weight, b.y + (a.y - b.y) * weight};
  }
  auto out = std::make_unique<Path>();
  out->setRaw(start.verbs(), std::move(points), start.fillType());
  return out.release();
}

// PathBuilder.
bool builderContains(ScriptPathBuilder& b, float x, float y) { return containsPoint(b.path_, x, y); }
void builderArcToRotated(ScriptPathBuilder& b, float rx, float ry, float rotation, bool useSmallArc, bool ccw, float x,
                         float y) {
  ellipticalArcTo(b.path_, rx, ry, rotation, !useSmallArc, !ccw, x, y);
}
void builderRArcTo(ScriptPathBuilder& b, float rx, float ry, float rotation, bool useSmallArc, bool ccw, float dx,
                   float dy) {
  const Point o = pathRelativeBase(b.path_);
  ellipticalArcTo(b.path_, rx, ry, rotation, !useSmallArc, !ccw, o.x + dx, o.y + dy);
}
void builderArcToTangent(ScriptPathBuilder& b, float x1, float y1, float x2, float y2, float radius) {
  tangentArcTo(b.path_, x1, y1, x2, y2, radius);
}

// Boolean operations between paths, by CanvasKit's numbers.
enum class PathOp : std::int32_t { kDifference, kIntersect, kUnion, kXor, kReverseDifference };

// A new path from a drawing-layer operation that fills *out, or null when it refuses.
template <typename Operation>
Path* madeBy(Operation operation) {
  auto out = std::make_unique<Path>();
  return operation(out.get()) ? out.release() : nullptr;
}
Path* pathFromOp(Path& one, Path& two, PathOp op) {
  return madeBy([&](Path* out) { return gfx::opPaths(one, two, gfx::PathOp(op), out); });
}
Path* pathCombined(Path& path, Path& other, PathOp op) { return pathFromOp(path, other, op); }
Path* pathSimplified(Path& path) {
  return madeBy([&](Path* out) { return gfx::simplifyPath(path, out); });
}
Path* pathAsWinding(Path& path) {
  return madeBy([&](Path* out) { return gfx::pathAsWinding(path, out); });
}

}  // namespace

void registerPathOperations() {
  bind::Record<StrokeOpts>("StrokeOpts")
      .field<&StrokeOpts::width>("width")
      .field<&StrokeOpts::miter_limit>("miter_limit")
      .field<&StrokeOpts::join>("join")
      .field<&StrokeOpts::cap>("cap")
      .field<&StrokeOpts::precision>("precision");
  bind::Enum<PathOp>("PathOp")
      .value("Difference", PathOp::kDifference)
      .value("Intersect", PathOp::kIntersect)
      .value("Union", PathOp::kUnion)
      .value("XOR", PathOp::kXor)
      .value("ReverseDifference", PathOp::kReverseDifference);
  bind::Class<Path>::registered()
      .staticFunction<&canInterpolate>("CanInterpolate")
      .staticFunction<&pathFromSVGString>("MakeFromSVGString")
      .staticFunction<&interpolatePaths>("MakeFromPathInterpolation")
      .staticFunction<&pathFromOp>("MakeFromOp")
      .method<&pathCombined>("_makeCombined")
      .method<&pathSimplified>("_makeSimplified")
      .method<&pathAsWinding>("makeAsWinding")
      .method<&pathContains>("contains")
      .method<&pathDashed>("makeDashed")
      .method<&pathTrimmed>("_makeTrimmed")
      .method<&pathStroked>("_makeStroked")
      .method<&pathToSVGString>("toSVGString")
      .method<&pathToCmds>("toCmds")
      .method<&pathTightBounds>("_computeTightBounds");
  bind::Class<ScriptPathBuilder>::registered()
      .method<&builderArcToRotated>("_arcToRotated")
      .method<&builderArcToTangent>("_arcToTangent")
      .method<&builderRArcTo>("_rArcTo")
      .method<&builderContains>("contains");
}

}  // namespace tarvo::render::drawing
