#pragma once

#include "geometry.h"

#include <array>

namespace tarvo::gfx {

// A rectangle with elliptical corners, radii per corner in the order upper-left,
// upper-right, lower-right, lower-left.
class RRect {
 public:
  enum Corner { kUpperLeft, kUpperRight, kLowerRight, kLowerLeft };
  enum class Type { kEmpty, kRect, kOval, kSimple, kNinePatch, kComplex };

  RRect() = default;
  static RRect makeRect(const Rect& r);
  static RRect makeOval(const Rect& r);
  static RRect makeRectXY(const Rect& r, float rx, float ry);
  static RRect makeRectRadii(const Rect& r, const std::array<Point, 4>& radii);

  // Negative or non-finite radii count as zero; when adjacent radii overflow a side,
  // all radii shrink by the same factor so the largest overflow just fits.
  void setRectRadii(const Rect& r, const std::array<Point, 4>& radii);

  const Rect& rect() const { return rect_; }
  Point radii(Corner c) const { return radii_[c]; }
  const std::array<Point, 4>& allRadii() const { return radii_; }
  Type type() const { return type_; }
  bool isEmpty() const { return type_ == Type::kEmpty; }
  bool isRect() const { return type_ == Type::kRect; }
  bool isOval() const { return type_ == Type::kOval; }
  Rect getBounds() const { return rect_; }
  // The rrect grown (or shrunk for negative d) by d on every side, radii adjusted the same.
  RRect outset(float d) const;
  RRect offset(float dx, float dy) const;
  // Whether r lies entirely inside (corner curves respected).
  bool contains(const Rect& r) const;
  friend bool operator==(const RRect&, const RRect&) = default;

 private:
  void computeType();
  Rect rect_;
  std::array<Point, 4> radii_{};
  Type type_ = Type::kEmpty;
};

}  // namespace tarvo::gfx
