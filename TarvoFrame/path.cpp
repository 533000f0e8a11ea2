/*
 * Records outlines as a list of elements and replays them into a cairo context. shapePath picks a
 * plain or a rounded rectangle and first makes the corners fit, which addRoundedRect takes for
 * granted. Both outlines start on the top edge and run clockwise on screen, y growing downward.
 */
#include "path.h"

#include <cairo.h>

#include <algorithm>

namespace tarvo::frame {
namespace {
// Control-point distance of a cubic that approximates a quarter ellipse.
constexpr double kKappa = 0.5522847498307936;
constexpr double kHair = 0x1p-52;
}  // namespace

void Path::moveTo(Point p) { elements_.push_back({PathElement::Kind::Move, {p}}); }
void Path::lineTo(Point p) { elements_.push_back({PathElement::Kind::Line, {p}}); }
void Path::curveTo(Point c1, Point c2, Point end) { elements_.push_back({PathElement::Kind::Curve, {c1, c2, end}}); }
void Path::close() { elements_.push_back({PathElement::Kind::Close, {}}); }

void Path::addRect(const Rect& rect) {
  double x0 = rect.minX(), y0 = rect.minY(), x1 = rect.maxX(), y1 = rect.maxY();
  moveTo({x0, y0});
  lineTo({x1, y0});
  lineTo({x1, y1});
  lineTo({x0, y1});
  close();
}

// Corners must already fit the rect, otherwise the straight lines between them run backwards and
// the outline crosses itself.
void Path::addRoundedRect(const Rect& rect, const Corners& c) {
  double x0 = rect.minX(), y0 = rect.minY(), x1 = rect.maxX(), y1 = rect.maxY();
  auto corner = [&](Point from, Point to, Point pivot) {
    // from and to lie on the two sides meeting at pivot, the corner's vertex.
    if (from == to) return;
    // Control points lie on the sides, part of the way to the vertex: radius 10 at vertex (100, 0)
    // runs from (90, 0) to (100, 10) through about (95.52, 0) and (100, 4.48).
    Point c1{from.x + (pivot.x - from.x) * kKappa, from.y + (pivot.y - from.y) * kKappa};
    Point c2{to.x + (pivot.x - to.x) * kKappa, to.y + (pivot.y - to.y) * kKappa};
    curveTo(c1, c2, to);
  };
  moveTo({x0 + c.topLeft.width, y0});
  lineTo({x1 - c.topRight.width, y0});
  corner({x1 - c.topRight.width, y0}, {x1, y0 + c.topRight.height}, {x1, y0});
  lineTo({x1, y1 - c.bottomRight.height});
  corner({x1, y1 - c.bottomRight.height}, {x1 - c.bottomRight.width, y1}, {x1, y1});
  lineTo({x0 + c.bottomLeft.width, y1});
  corner({x0 + c.bottomLeft.width, y1}, {x0, y1 - c.bottomLeft.height}, {x0, y1});
  lineTo({x0, y0 + c.topLeft.height});
  corner({x0, y0 + c.topLeft.height}, {x0 + c.topLeft.width, y0}, {x0, y0});
  close();
}

// Pass a different path: inserting a vector's own range into itself is undefined.
void Path::append(const Path& other) {
  elements_.insert(elements_.end(), other.elements_.begin(), other.elements_.end());
}

void Path::applyTo(cairo_t* cr) const {
  // Drops whatever path the context held. Points are transformed as they are added, so the scale
  // and translation must be set before this call.
  cairo_new_path(cr);
  for (const PathElement& e : elements_) {
    switch (e.kind) {
      case PathElement::Kind::Move: cairo_move_to(cr, e.p[0].x, e.p[0].y); break;
      case PathElement::Kind::Line: cairo_line_to(cr, e.p[0].x, e.p[0].y); break;
      case PathElement::Kind::Curve:
        cairo_curve_to(cr, e.p[0].x, e.p[0].y, e.p[1].x, e.p[1].y, e.p[2].x, e.p[2].y);
        break;
      case PathElement::Kind::Close: cairo_close_path(cr); break;
    }
  }
}

Path shapePath(const RoundedShape& shape) {
  Path path;
  const Rect& r = shape.rect;
  if (cornersAreZero(shape.corners)) {
    path.addRect(r);
    return path;
  }
  Corners c = cornersFit(r, shape.corners) ? shape.corners : fitCorners(r, shape.corners);
  double width = r.w(), height = r.h();
  if (c.topLeft == c.topRight && c.topLeft == c.bottomRight && c.topLeft == c.bottomLeft) {
    // Single-precision rounding after fitCorners can leave a corner a hair
    // larger than half the side; keep twice the corner within the side.
    double cw = c.topLeft.width, ch = c.topLeft.height;
    // A side of 20 with cw = 10.000001 comes back to 10. From 4 upward kHair is lost in rounding
    // and cw is exactly half the side, which still fits.
    if (width < 2 * cw) cw = std::max(width * 0.5 - kHair, 0.0);
    if (height < 2 * ch) ch = std::max(height * 0.5 - kHair, 0.0);
    CornerSize k{cw, ch};
    path.addRoundedRect(r, {k, k, k, k});
    return path;
  }
  // Unequal corners are trimmed on one of each pair, which gets what its neighbour leaves: with
  // width 100 and a top left of 60, a top right of 40.000004 becomes 40. Heights follow the same
  // rule, the top corners keeping theirs.
  c.topRight.width = std::min(c.topRight.width, width - c.topLeft.width);
  c.bottomRight.width = std::min(c.bottomRight.width, width - c.bottomLeft.width);
  c.bottomLeft.height = std::min(c.bottomLeft.height, height - c.topLeft.height);
  c.bottomRight.height = std::min(c.bottomRight.height, height - c.topRight.height);
  path.addRoundedRect(r, c);
  return path;
}

}  // namespace tarvo::frame
