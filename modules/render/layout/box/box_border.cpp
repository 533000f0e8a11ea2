/*
 * Draws the four borders of a box. drawBorder limits the radii to the box, then tests the
 * strategies in a fixed order and returns at the first that fits, so each later test relies on the
 * earlier ones having failed. Borders of one colour and width become a stroke, a ring or a cached
 * image; the rest are drawn side by side. Sides run top, right, bottom, left and corners clockwise
 * from top left. The result's value counts shapes for some strategies and is 0 for others, even
 * when they have drawn.
 */
#include "layout/box/box_border.h"

#include <algorithm>
#include <cmath>
#include <optional>

namespace tarvo::render::box {
namespace {

using gfx::Point;

float f32(double v) { return float(v); }

// Dash and gap are both a multiple of the width: at width 2 a dashed line runs 6 on and 6 off, a
// dotted one 2 and 2. Other styles get no effect and draw unbroken.
gfx::Ref<gfx::PathEffect> dashFor(std::int32_t style, double d) {
  if (style != BoxBorder::kDashed && style != BoxBorder::kDotted) return nullptr;
  const float k = style == BoxBorder::kDashed ? 3.f : 1.f;
  return gfx::DashPathEffect::make({k * f32(d), k * f32(d)}, 0);
}

gfx::Paint colored(const gfx::Color4f& c) {
  gfx::Paint p;
  p.setColor(c);
  p.setAlphaf(c.a);
  return p;
}

// Where the line from the box corner through the inner corner meets the inner corner's
// ellipse (centre moved inwards by the radii), nearer the box corner.
std::optional<Point> joinPoint(Point corner, Point inner, double rx, double ry, bool rightSide, bool bottomSide) {
  const double sx = rightSide ? -1 : 1, sy = bottomSide ? -1 : 1;
  const double cx = inner.x + sx * rx, cy = inner.y + sy * ry;
  const double dx = (inner.x - corner.x) / rx, dy = (inner.y - corner.y) / ry;
  // Dividing by the radii turns the ellipse into a unit circle, leaving a quadratic in u, where u
  // = 0 is the box corner and u = 1 the inner corner. With corner (0, 0), inner (2, 2) and radii
  // 10 the centre is (12, 12) and the roots are about 2.46 and 9.54; the first gives the near
  // point (4.93, 4.93).
  const double ox = (corner.x - cx) / rx, oy = (corner.y - cy) / ry;
  const double a = dx * dx + dy * dy, b = 2 * (ox * dx + oy * dy), c = ox * ox + oy * oy - 1;
  const double disc = b * b - 4 * a * c;
  // Written as negations so that NaN is refused too. On nullopt the caller keeps the straight
  // inner corner.
  if (!(a > 0) || !(disc >= 0)) return std::nullopt;
  const double root = std::sqrt(disc);
  const double u1 = (-b - root) / (2 * a), u2 = (-b + root) / (2 * a);
  const Point p1{f32(corner.x + u1 * (inner.x - corner.x)), f32(corner.y + u1 * (inner.y - corner.y))};
  const Point p2{f32(corner.x + u2 * (inner.x - corner.x)), f32(corner.y + u2 * (inner.y - corner.y))};
  const Point p = rightSide ? (p1.x > p2.x ? p1 : p2) : (p1.x < p2.x ? p1 : p2);
  if (!std::isfinite(p.x) || !std::isfinite(p.y)) return std::nullopt;
  return p;
}

// Rounds each width to whole device pixels, then strokes four lines if the colours allow it, or
// else fills one trapezoid for each visible side.
BorderResult devicePixelBorder(gfx::Canvas& canvas, const BoxBorder& b) {
  const double s = b.scale;
  const double d[4] = {roundHalfUp(s * b.top), roundHalfUp(s * b.right), roundHalfUp(s * b.bottom),
                       roundHalfUp(s * b.left)};
  // A scale of 0 or NaN also ends here, before anything is divided by s. Past this point at least
  // one side is positive, so shared is set before it is dereferenced.
  if (!(d[0] > 0) && !(d[1] > 0) && !(d[2] > 0) && !(d[3] > 0)) return {0, BorderStrategy::kNothing};
  bool lines = true;
  const gfx::Color4f* shared = nullptr;
  for (int i = 0; i < 4; ++i) {
    // Tested before the width check, so a translucent colour on a side without width also rules
    // out lines. The colour comparison below covers only sides that have a width.
    lines &= b.colors[i].a >= 1;
    if (!(d[i] > 0)) continue;
    if (shared && !(*shared == b.colors[i])) lines = false;
    if (!shared) shared = &b.colors[i];
  }
  const double x = b.x, y = b.y, w = b.width, h = b.height;
  if (lines) {
    gfx::Paint paint = colored(*shared);
    paint.setStyle(gfx::PaintStyle::kStroke);
    paint.setAntiAlias(true);
    for (int i = 0; i < 4; ++i) {
      if (!(d[i] > 0)) continue;
      paint.setStrokeWidth(f32(d[i] / s));
      paint.setPathEffect(dashFor(b.style, d[i] / s));
      // Moves the stroke's centre inwards: 4 device pixels at scale 2 make a stroke 2 units wide
      // centred 1 unit inside the edge, covering 0 to 2.
      const double half = std::floor(d[i] / 2) / s;
      switch (i) {
        case 0: canvas.drawLine(f32(x), f32(y + half), f32(x + w), f32(y + half), paint); break;
        case 1: canvas.drawLine(f32(x + w - half), f32(y), f32(x + w - half), f32(y + h), paint); break;
        case 2: canvas.drawLine(f32(x), f32(y + h - half), f32(x + w), f32(y + h - half), paint); break;
        case 3: canvas.drawLine(f32(x + half), f32(y), f32(x + half), f32(y + h), paint); break;
      }
    }
    return {0, BorderStrategy::kDevicePixelLines};
  }
  const Point outer[4] = {{f32(x), f32(y)}, {f32(x + w), f32(y)}, {f32(x + w), f32(y + h)}, {f32(x), f32(y + h)}};
  const Point inner[4] = {{f32(x + d[3] / s), f32(y + d[0] / s)},
                          {f32(x + w - d[1] / s), f32(y + d[0] / s)},
                          {f32(x + w - d[1] / s), f32(y + h - d[2] / s)},
                          {f32(x + d[3] / s), f32(y + h - d[2] / s)}};
  int drawn = 0;
  for (int k = 0; k < 4; ++k) {
    if (!(d[k] > 0) || b.colors[k].a == 0) continue;
    // Side k runs from corner k to the next one, and the left side wraps from corner 3 to corner
    // 0. Neighbouring trapezoids share the slanted edge between outer and inner corner.
    const int n = (k + 1) % 4;
    gfx::Paint paint = colored(b.colors[k]);
    paint.setAntiAlias(false);
    gfx::Path path;
    path.moveTo(outer[k].x, outer[k].y).lineTo(inner[k].x, inner[k].y).lineTo(inner[n].x, inner[n].y);
    path.lineTo(outer[n].x, outer[n].y).close();
    canvas.drawPath(path, paint);
    ++drawn;
  }
  return {drawn, BorderStrategy::kDevicePixelTrapezoids};
}

// Fills one rectangle per side, ignoring radii and dashes. Left and right come last and span the
// full height, so they paint over the top and bottom sides at the corners.
BorderResult sideRects(gfx::Canvas& canvas, const BoxBorder& b) {
  // A scale that is not a positive number would make every edge NaN: read it sanitised.
  const double s = std::isfinite(b.scale) && b.scale > 0 ? b.scale : sanitisedScale(b.scale);
  gfx::Paint paint;
  paint.setAntiAlias(true);
  const double x = b.x, y = b.y, w = b.width, h = b.height;
  const auto side = [&](double width, const gfx::Color4f& c, gfx::Rect r) {
    if (!(width > 0) || !(c.a > kSquareCorner)) return;
    paint.setColor(c);
    paint.setAlphaf(c.a);
    canvas.drawRect(r, paint);
  };
  // Only the starting edge is snapped: y = 10.3 at scale 2 gives 21 / 2 = 10.5. The thickness
  // stays as given but is at least one device pixel, so 0.25 becomes 0.5 there.
  const double t = roundHalfUp(s * y) / s, bo = roundHalfUp(s * (y + h - b.bottom)) / s;
  const double l = roundHalfUp(s * x) / s, r = roundHalfUp(s * (x + w - b.right)) / s;
  side(b.top, b.colors[0], gfx::Rect::makeLTRB(f32(x), f32(t), f32(x + w), f32(t + std::max(b.top, 1 / s))));
  side(b.bottom, b.colors[2], gfx::Rect::makeLTRB(f32(x), f32(bo), f32(x + w), f32(bo + std::max(b.bottom, 1 / s))));
  side(b.left, b.colors[3], gfx::Rect::makeLTRB(f32(l), f32(y), f32(l + std::max(b.left, 1 / s)), f32(y + h)));
  side(b.right, b.colors[1], gfx::Rect::makeLTRB(f32(r), f32(y), f32(r + std::max(b.right, 1 / s)), f32(y + h)));
  return {0, BorderStrategy::kSideRects};
}

// Needs equal widths, since b.top stands for all four sides. Strokes the whole outline once per
// visible colour, each time clipped to that side's half of the box.
BorderResult halfClippedStrokes(gfx::Canvas& canvas, const BoxBorder& b, const BoxRadii& c, bool r0) {
  const double x = b.x, y = b.y, w = b.width, h = b.height, t = b.top;
  if (w - t <= 0 || h - t <= 0) return {0, BorderStrategy::kHalfClippedStrokes};
  // The stroke is centred on a path t / 2 inside the box so that its outer edge meets the box; a
  // radius of 12 with width 4 becomes 10.
  const BoxRadii inset{std::max(c.tl - t / 2, 0.0), std::max(c.tr - t / 2, 0.0), std::max(c.br - t / 2, 0.0),
                       std::max(c.bl - t / 2, 0.0)};
  gfx::Paint paint;
  paint.setStyle(gfx::PaintStyle::kStroke);
  paint.setStrokeWidth(f32(t));
  paint.setAntiAlias(b.smoothing >= 0 || !r0);
  paint.setPathEffect(dashFor(b.style, t));
  const gfx::Rect halves[4] = {gfx::Rect::makeLTRB(f32(x), f32(y), f32(x + w), f32(y + h / 2)),
                               gfx::Rect::makeLTRB(f32(x + w / 2), f32(y), f32(x + w), f32(y + h)),
                               gfx::Rect::makeLTRB(f32(x), f32(y + h / 2), f32(x + w), f32(y + h)),
                               gfx::Rect::makeLTRB(f32(x), f32(y), f32(x + w / 2), f32(y + h))};
  int sum = 0;
  for (int i = 0; i < 4; ++i) {
    if (!(b.colors[i].a > kSquareCorner)) continue;
    paint.setColor(b.colors[i]);
    paint.setAlphaf(b.colors[i].a);
    // Intersecting clips only ever narrow, so each half must be undone before the next is set;
    // otherwise the opposite half would have almost nothing left to draw in.
    canvas.save();
    canvas.clipRect(halves[i], gfx::ClipOp::kIntersect, true);
    sum += drawShape(canvas, paint, inset, x + t / 2, y + t / 2, w - t, h - t, b.smoothing);
    canvas.restore();
  }
  return {sum, BorderStrategy::kHalfClippedStrokes};
}

// Clips to the ring between the outer and inner rounded rectangles, then fills a quad per side.
// The quads may reach past the inner edge because the clip trims them.
BorderResult sideQuads(gfx::Canvas& canvas, const BoxBorder& b, const BoxRadii& c) {
  const double sp = sanitisedScale(b.scale);
  const double t = snappedWidth(b.top, sp), r = snappedWidth(b.right, sp), bo = snappedWidth(b.bottom, sp),
               l = snappedWidth(b.left, sp);
  if (t <= 0 && r <= 0 && bo <= 0 && l <= 0) return {0, BorderStrategy::kSideQuads};
  const double x = b.x, y = b.y, w = b.width, h = b.height;
  // Both contours run clockwise, so it is the even-odd rule that cuts the hole. If the borders
  // leave no inner area, no second contour is added and the whole outer shape is filled.
  gfx::PathBuilder ring(gfx::PathFillType::kEvenOdd);
  ring.addRRect(makeRRect(c, x, y, w, h), gfx::PathDirection::kCW, 6);
  const double ih = h - t - bo, iw = w - l - r;
  // Inner radii per corner before limiting: x from the vertical side, y from the horizontal.
  const double rx[4] = {c.tl - l, c.tr - r, c.br - r, c.bl - l};
  const double ry[4] = {c.tl - t, c.tr - t, c.br - bo, c.bl - bo};
  if (ih > 0 && iw > 0) {
    double ex[4], ey[4];
    for (int i = 0; i < 4; ++i) {
      ex[i] = std::max(rx[i], 0.0);
      ey[i] = std::max(ry[i], 0.0);
    }
    // The other corner on the same horizontal edge (x) and vertical edge (y).
    const int otherX[4] = {1, 0, 3, 2}, otherY[4] = {3, 2, 1, 0};
    // Each radius keeps at most what its neighbour leaves, both measured before limiting: radii 15
    // and 10 on an inner width of 20 become 10 and 5.
    std::array<Point, 4> radii;
    for (int i = 0; i < 4; ++i)
      radii[i] = {f32(std::max(std::min(ex[i], iw - ex[otherX[i]]), 0.0)),
                  f32(std::max(std::min(ey[i], ih - ey[otherY[i]]), 0.0))};
    gfx::RRect inner;
    inner.setRectRadii(gfx::Rect::makeLTRB(f32(x + l), f32(y + t), f32(x + l + iw), f32(y + t + ih)), radii);
    ring.addRRect(inner, gfx::PathDirection::kCW, 6);
  }
  // Joins are relative to the box origin; quad adds x and y. They begin at the straight inner
  // corners.
  Point join[4] = {{f32(l), f32(t)}, {f32(w - r), f32(t)}, {f32(w - r), f32(h - bo)}, {f32(l), f32(h - bo)}};
  const Point corners[4] = {{0, 0}, {f32(w), 0}, {f32(w), f32(h)}, {0, f32(h)}};
  const double sideWidth[4] = {l, r, r, l};
  for (int i = 0; i < 4; ++i) {
    if (!(rx[i] > 0) || !(ry[i] > 0) || !(sideWidth[i] >= 0.0001)) continue;
    // A rounded inner edge makes the ring thicker at the corner, so the join moves out to the
    // curve. Quads ending at the straight inner corner would leave part of that ring unpainted.
    if (auto p = joinPoint(corners[i], join[i], rx[i], ry[i], i == 1 || i == 2, i >= 2)) join[i] = *p;
  }
  gfx::Paint paint;
  paint.setAntiAlias(true);
  canvas.save();
  canvas.clipPath(ring.detach(), gfx::ClipOp::kIntersect, true);
  int drawn = 0;
  const auto quad = [&](const gfx::Color4f& color, Point a, Point p1, Point p2, Point d) {
    if (!(color.a > kSquareCorner)) return;
    paint.setColor(color);
    paint.setAlphaf(color.a);
    gfx::Path path;
    path.moveTo(f32(x + a.x), f32(y + a.y)).lineTo(f32(x + p1.x), f32(y + p1.y));
    path.lineTo(f32(x + p2.x), f32(y + p2.y)).lineTo(f32(x + d.x), f32(y + d.y)).close();
    canvas.drawPath(path, paint);
    ++drawn;
  };
  // Neighbouring quads share a join, so they meet along one line from the box corner. The top is
  // painted last and lies over the others where antialiased edges touch.
  if (r > 0) quad(b.colors[1], {f32(w), 0}, join[1], join[2], {f32(w), f32(h)});
  if (bo > 0) quad(b.colors[2], {0, f32(h)}, join[3], join[2], {f32(w), f32(h)});
  if (l > 0) quad(b.colors[3], {0, 0}, join[0], join[3], {0, f32(h)});
  if (t > 0) quad(b.colors[0], {0, 0}, join[0], join[1], {f32(w), 0});
  canvas.restore();
  return {drawn, BorderStrategy::kSideQuads};
}

}  // namespace

// Halves go towards positive infinity: 2.5 gives 3 and -2.5 gives -2, where std::round would give
// -3.
double roundHalfUp(double v) {
  const double f = std::floor(v);
  return v - f >= 0.5 ? f + 1 : f;
}

double sanitisedScale(double s) {
  // NaN must be replaced before std::max, which would return it as its first argument.
  const double v = std::isnan(s) || s == 0 ? 1 : s;
  return std::max(v, 1.0);
}

double snappedWidth(double width, double sp) {
  if (!(width > 0)) return 0;
  // At scale 2 a width of 1.3 becomes 3 / 2 = 1.5, while 0.1 rounds to 0 and is raised to one
  // pixel, 0.5.
  return std::max(roundHalfUp(sp * width) / sp, 1 / sp);
}

BorderResult drawBorder(gfx::Canvas& canvas, const BoxBorder& b, BorderRasterCache& cache, BoxServices& services) {
  if (!(b.top > 0) && !(b.right > 0) && !(b.bottom > 0) && !(b.left > 0)) return {0, BorderStrategy::kNothing};
  const double x = b.x, y = b.y, w = b.width, h = b.height, t = b.top;
  const BoxRadii c = overlapClamp(w, h, b.radii);
  const bool r0 = allSquare(c);
  const bool uniformWidth = b.top == b.right && b.top == b.bottom && b.top == b.left && b.top > 0;
  const double sp = sanitisedScale(b.scale);

  if (r0 && b.pixelAligned && b.smoothing < 0) return devicePixelBorder(canvas, b);

  // The top-left radius is used for all four corners, so a box with stroke set must have equal
  // radii. Requiring c.tl >= t / 2 keeps the path radius from going negative: radius 8 and width 2
  // give 7.
  if (b.smoothing < 0 && b.stroke && !r0 && !b.snap && b.style == BoxBorder::kSolid && b.uniformColor && uniformWidth &&
      c.tl >= t / 2 && w > 2 * t && h > 2 * t) {
    gfx::Paint paint = colored(b.colors[0]);
    paint.setStyle(gfx::PaintStyle::kStroke);
    paint.setStrokeWidth(f32(t));
    paint.setAntiAlias(true);
    paint.setLayerBlend(true);
    const double r = c.tl - t / 2;
    canvas.drawRRect(makeRRect({r, r, r, r}, x + t / 2, y + t / 2, w - t, h - t), paint);
    return {0, BorderStrategy::kStrokedRRect};
  }

  // Square corners without smoothing are left to the plain stroke below. With snap the inset is a
  // whole number of device pixels, and without smoothing the cache draws it, given sp because it
  // expects a scale of at least 1.
  if (b.style == BoxBorder::kSolid && b.uniformColor && uniformWidth && !(r0 && b.smoothing < 0)) {
    const double inset = b.snap ? snappedWidth(t, sp) : t;
    gfx::Paint paint = colored(b.colors[0]);
    if (b.smoothing < 0 && b.snap) {
      cache.draw(canvas, paint, x, y, w, h, c, t, inset, sp, services);
      return {0, BorderStrategy::kRasterCache};
    }
    paint.setAntiAlias(true);
    canvas.drawPath(ringPath(c, x, y, w, h, b.smoothing, t, inset), paint);
    return {1, BorderStrategy::kRing};
  }

  if (b.uniformColor && uniformWidth) {
    gfx::Paint paint = colored(b.colors[0]);
    paint.setStyle(gfx::PaintStyle::kStroke);
    paint.setStrokeWidth(f32(t));
    paint.setAntiAlias(b.smoothing >= 0 || !r0);
    paint.setPathEffect(dashFor(b.style, t));
    if (b.smoothing >= 0) {
      // Starts from the unclamped radii and clamps after the reduction, against the smaller box
      // that the stroke's centre line follows.
      const BoxRadii reduced{std::max(b.radii.tl - t / 2, 0.0), std::max(b.radii.tr - t / 2, 0.0),
                             std::max(b.radii.br - t / 2, 0.0), std::max(b.radii.bl - t / 2, 0.0)};
      canvas.drawPath(smoothPath(overlapClamp(w - t, h - t, reduced), x + t / 2, y + t / 2, w - t, h - t, b.smoothing),
                      paint);
      return {1, BorderStrategy::kUniformStroke};
    }
    return {drawShape(canvas, paint, c, x + t / 2, y + t / 2, w - t, h - t, b.smoothing),
            BorderStrategy::kUniformStroke};
  }

  // From here on the widths differ or the caller has not promised one colour, so the sides are
  // painted separately.
  if (b.smoothing >= 0 || b.style != BoxBorder::kSolid) {
    if (!uniformWidth) return sideRects(canvas, b);
    return halfClippedStrokes(canvas, b, c, r0);
  }
  return sideQuads(canvas, b, c);
}

}  // namespace tarvo::render::box
