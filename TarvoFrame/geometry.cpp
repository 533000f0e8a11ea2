/*
 * Turns radii and rectangles into shapes whose corners suit their sides. Radii are cut to the 1/64
 * grid, shapes are then spread, inset or snapped to device pixels, and the corner helpers test or
 * restore the rule that two corners on one side add up to no more than that side. Several results
 * are narrowed to float, so redoing them in double changes the last bits that the fit test
 * compares.
 */
#include "geometry.h"

#include <algorithm>
#include <cmath>

namespace tarvo::frame {

double trunc64(double v) { return std::trunc(v * 64.0) / 64.0; }

// At s = 2, 10.3 becomes floor(21.1) / 2 = 10.5; a negative half also goes up, -0.25 to 0, where
// std::round would lead to -0.5.
double pixelSnap(double v, double s) { return f32(std::floor(v * s + 0.5) / s); }

Rect Rect::grownBy(double dx, double dy) const {
  if (null) return *this;
  return {minX() - dx, minY() - dy, w() + 2 * dx, h() + 2 * dy};
}

Rect Rect::offsetBy(double dx, double dy) const {
  if (null) return *this;
  return {minX() + dx, minY() + dy, w(), h()};
}

// A null rect adds nothing to a union, while an empty rect that is not null still pulls the result
// out to its position.
Rect Rect::unitedWith(const Rect& other) const {
  if (null) return other.null ? *this : other.standardized();
  if (other.null) return standardized();
  double x0 = std::min(minX(), other.minX()), y0 = std::min(minY(), other.minY());
  double x1 = std::max(maxX(), other.maxX()), y1 = std::max(maxY(), other.maxY());
  return {x0, y0, x1 - x0, y1 - y0};
}

bool Rect::contains(const Rect& other) const {
  if (null || other.null) return false;
  return other.minX() >= minX() && other.maxX() <= maxX() && other.minY() >= minY() && other.maxY() <= maxY();
}

const Corners& zeroCorners() {
  static const Corners zero{};
  return zero;
}

Corners cornerSizes(std::span<const double> radii) {
  Corners c;
  auto slots = c.all();
  for (size_t i = 0; i < 4 && i < radii.size(); ++i) {
    double r = trunc64(radii[i]);
    *slots[i] = {r, r};
  }
  return c;
}

// Edges are snapped rather than the size, so rects that share an edge still share it. The size may
// change: edges 0.6 and 1.4 at s = 1 both become 1 and leave width 0.
Rect snapRect(const Rect& rect, double s) {
  float x0 = static_cast<float>(pixelSnap(rect.minX(), s));
  float y0 = static_cast<float>(pixelSnap(rect.minY(), s));
  float x1 = static_cast<float>(pixelSnap(rect.maxX(), s));
  float y1 = static_cast<float>(pixelSnap(rect.maxY(), s));
  return {x0, y0, static_cast<double>(x1 - x0), static_cast<double>(y1 - y0)};
}

bool cornersFit(const Rect& rect, const Corners& c) {
  for (const CornerSize* k : c.all())
    if (!(k->width >= 0) || !(k->height >= 0)) return false;
  double w = rect.w(), h = rect.h();
  return w >= c.topLeft.width + c.topRight.width && w >= c.bottomRight.width + c.bottomLeft.width &&
         h >= c.topLeft.height + c.bottomLeft.height && h >= c.topRight.height + c.bottomRight.height;
}

Corners scaleCorners(const Corners& corners, double x, double y) {
  Corners out = corners;
  float fx = static_cast<float>(x), fy = static_cast<float>(y);
  for (CornerSize* k : out.all()) {
    k->width = static_cast<float>(k->width) * fx;
    k->height = static_cast<float>(k->height) * fy;
  }
  return out;
}

// One factor for both axes keeps each corner's proportions: corners of 30 in a 100 by 40 rect give
// sums of 60 and f = 40/60, so about 20 each. Call it only when cornersFit fails, since smaller
// corners would be enlarged to fill the side.
Corners fitCorners(const Rect& rect, const Corners& c) {
  float v =
      static_cast<float>(std::max(c.topRight.height + c.bottomRight.height, c.topLeft.height + c.bottomLeft.height));
  float hz = static_cast<float>(std::max(c.bottomRight.width + c.bottomLeft.width, c.topLeft.width + c.topRight.width));
  if (v > 0 && hz > 0) {
    float f = std::min(static_cast<float>(rect.h()) / v, static_cast<float>(rect.w()) / hz);
    return scaleCorners(c, f, f);
  }
  return zeroCorners();
}

bool cornersAreZero(const Corners& c) {
  for (const CornerSize* k : c.all())
    if (k->width != 0 || k->height != 0) return false;
  return true;
}

RoundedShape snapShape(const RoundedShape& shape, double s) {
  Rect snapped = snapRect(shape.rect, s);
  if (!cornersFit(shape.rect, shape.corners)) return {snapped, shape.corners};
  // A zero-width rect with zero-width corners gives 0/0 here; cornersFit rejects the NaN through
  // its negated comparisons, and the loop below turns it into 0.
  float kx = static_cast<float>(snapped.w()) / static_cast<float>(shape.rect.w());
  float ky = static_cast<float>(snapped.h()) / static_cast<float>(shape.rect.h());
  Corners scaled = scaleCorners(shape.corners, kx, ky);
  if (cornersFit(snapped, scaled)) return {snapped, scaled};
  // Snapping pushed the corners past the sides: take one device pixel off each.
  double pixel = f32(1.0 / s);
  for (CornerSize* k : scaled.all()) {
    k->width = k->width - pixel > 0 ? k->width - pixel : 0;  // NaN becomes 0
    k->height = k->height - pixel > 0 ? k->height - pixel : 0;
  }
  return {snapped, scaled};
}

Corners scaleCornersSnapped(const Corners& corners, double f) {
  float ff = static_cast<float>(f);
  if (ff == 1.0f) return corners;
  Corners out = corners;
  for (CornerSize* k : out.all()) {
    k->width = trunc64(static_cast<float>(k->width) * ff);
    k->height = trunc64(static_cast<float>(k->height) * ff);
    // A corner that lost one radius is square, never a zero-width ellipse.
    if (k->width == 0 || k->height == 0) *k = {0, 0};
  }
  return out;
}

// Corners scale with the rect instead of growing by the spread: a 100 by 40 rect with corners of
// 10, spread by 10, becomes 120 by 60, so f is 60/40 and the corners become 15.
RoundedShape spreadShape(const RoundedShape& shape, double spread) {
  Rect old = shape.rect.standardized();
  Rect grown;
  if (spread >= 0) {
    grown = old.grownBy(spread, spread);
  } else {
    // Never shrink past the middle, so the rect cannot turn inside out.
    double dx = std::min(-spread, trunc64(old.width * 0.5));
    double dy = std::min(-spread, trunc64(old.height * 0.5));
    grown = {old.x + dx, old.y + dy, old.width - 2 * dx, old.height - 2 * dy};
  }
  // The shorter side after spreading sets f, and a side that began at 0 gives square corners.
  float f;
  if (grown.width < grown.height)
    f = old.width == 0 ? 0.0f : static_cast<float>(grown.width) / static_cast<float>(old.width);
  else f = old.height == 0 ? 0.0f : static_cast<float>(grown.height) / static_cast<float>(old.height);
  return {grown, scaleCornersSnapped(shape.corners, f)};
}

RoundedShape insetShape(const RoundedShape& shape, double spread) {
  Rect old = shape.rect.standardized();
  Rect hole{old.x + spread, old.y + spread, std::max(old.width - 2 * spread, 0.0),
            std::max(old.height - 2 * spread, 0.0)};
  if (cornersAreZero(shape.corners)) return {hole, zeroCorners()};
  Corners c = shape.corners;
  for (CornerSize* k : c.all()) {
    // Each radius loses the spread itself, 10 inset by 4 leaving 6. Square corners are skipped,
    // because a negative spread would round them.
    if (k->width > 0 && k->height > 0) *k = {std::max(k->width - spread, 0.0), std::max(k->height - spread, 0.0)};
  }
  if (!cornersFit(hole, c)) c = fitCorners(hole, c);
  return {hole, c};
}

}  // namespace tarvo::frame
