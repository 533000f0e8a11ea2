/*
 * Builds and queries rectangles with elliptical corners, keeping rect_, radii_ and type_ in
 * agreement. The makers and outset go through setRectRadii, which sorts the rectangle, drops
 * unusable radii, shrinks the rest to fit and then lets computeType classify the result. That
 * order matters, because the type is judged from the fitted radii. offset copies the shape and
 * moves only its rectangle, and contains reads the stored radii directly.
 */
#include "rrect.h"

#include <cmath>

namespace tarvo::gfx {

RRect RRect::makeRect(const Rect& r) {
  RRect rr;
  rr.setRectRadii(r, {});
  return rr;
}

RRect RRect::makeOval(const Rect& r) {
  Rect s = r.sorted();
  float rx = s.width() / 2, ry = s.height() / 2;
  return makeRectXY(s, rx, ry);
}

RRect RRect::makeRectXY(const Rect& r, float rx, float ry) {
  return makeRectRadii(r, {Point{rx, ry}, Point{rx, ry}, Point{rx, ry}, Point{rx, ry}});
}

RRect RRect::makeRectRadii(const Rect& r, const std::array<Point, 4>& radii) {
  RRect rr;
  rr.setRectRadii(r, radii);
  return rr;
}

void RRect::setRectRadii(const Rect& r, const std::array<Point, 4>& radii) {
  rect_ = r.sorted();
  if (!rect_.isFinite() || rect_.isEmpty()) {
    // A finite but empty rectangle keeps its sorted coordinates, while a non-finite one is
    // replaced by the default Rect.
    rect_ = rect_.isFinite() ? rect_ : Rect();
    radii_ = {};
    type_ = Type::kEmpty;
    return;
  }
  radii_ = radii;
  for (auto& p : radii_) {
    // The negated tests also catch not-a-number. One bad axis zeroes both, since a curved corner
    // needs two radii.
    if (!(p.x > 0) || !(p.y > 0) || !std::isfinite(p.x) || !std::isfinite(p.y)) p = {0, 0};
  }
  double w = rect_.width(), h = rect_.height();
  double scale = 1.0;
  auto fit = [&](double limit, double a, double b) {
    // On a side 100 wide with radii 80 and 120 the sum is 200, so scale drops to 0.5 and the radii
    // become 40 and 60.
    if (a + b > limit) scale = std::min(scale, limit / (a + b));
  };
  fit(w, radii_[kUpperLeft].x, radii_[kUpperRight].x);
  fit(h, radii_[kUpperRight].y, radii_[kLowerRight].y);
  fit(w, radii_[kLowerRight].x, radii_[kLowerLeft].x);
  fit(h, radii_[kLowerLeft].y, radii_[kUpperLeft].y);
  if (scale < 1.0) {
    for (auto& p : radii_) {
      p.x = float(p.x * scale);
      p.y = float(p.y * scale);
    }
  }
  computeType();
}

void RRect::computeType() {
  bool allZero = true, allEqual = true;
  for (auto& p : radii_) {
    if (p.x != 0 || p.y != 0) allZero = false;
    if (!(p == radii_[0])) allEqual = false;
  }
  if (allZero) {
    type_ = Type::kRect;
    return;
  }
  if (allEqual) {
    // The radii are already fitted to the sides here, so reaching half of both dimensions means
    // the corner curves meet.
    if (radii_[0].x >= rect_.width() / 2 && radii_[0].y >= rect_.height() / 2) type_ = Type::kOval;
    else type_ = Type::kSimple;
    return;
  }
  bool nine = radii_[kUpperLeft].x == radii_[kLowerLeft].x && radii_[kUpperRight].x == radii_[kLowerRight].x &&
              radii_[kUpperLeft].y == radii_[kUpperRight].y && radii_[kLowerLeft].y == radii_[kLowerRight].y;
  type_ = nine ? Type::kNinePatch : Type::kComplex;
}

RRect RRect::outset(float d) const {
  std::array<Point, 4> radii = radii_;
  for (auto& p : radii) {
    // Square corners stay square when growing, like a stroke's outer edge with miter joins.
    if (p.x > 0) p.x = std::max(0.f, p.x + d);
    if (p.y > 0) p.y = std::max(0.f, p.y + d);
  }
  return makeRectRadii(rect_.makeOutset(d, d), radii);
}

RRect RRect::offset(float dx, float dy) const {
  RRect r = *this;
  r.rect_ = rect_.makeOffset(dx, dy);
  return r;
}

bool RRect::contains(const Rect& r) const {
  if (isEmpty() || !rect_.contains(r)) return false;
  const Point pts[4] = {{r.left, r.top}, {r.right, r.top}, {r.right, r.bottom}, {r.left, r.bottom}};
  for (int c = 0; c < 4; ++c) {
    Point rad = radii_[c];
    if (rad.x <= 0 || rad.y <= 0) continue;
    float cx = (c == kUpperLeft || c == kLowerLeft) ? rect_.left + rad.x : rect_.right - rad.x;
    float cy = (c == kUpperLeft || c == kUpperRight) ? rect_.top + rad.y : rect_.bottom - rad.y;
    float dx = pts[c].x - cx, dy = pts[c].y - cy;
    bool outsideX = (c == kUpperLeft || c == kLowerLeft) ? dx < 0 : dx > 0;
    bool outsideY = (c == kUpperLeft || c == kUpperRight) ? dy < 0 : dy > 0;
    // A corner of r can fall outside only beyond the curve's centre on both axes. With radius 20
    // at the origin, the point (2, 2) lies 18 from the centre on each axis, and 324/400 twice
    // gives 1.62, so it is outside.
    if (outsideX && outsideY && (dx * dx) / (rad.x * rad.x) + (dy * dy) / (rad.y * rad.y) > 1) return false;
  }
  return true;
}

}  // namespace tarvo::gfx
