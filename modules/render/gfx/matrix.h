#pragma once

#include "geometry.h"

#include <array>
#include <optional>

namespace tarvo::gfx {

// A 3×3 matrix over row vectors [x y 1]: x' = sx·x + kx·y + tx, y' = ky·x + sy·y + ty,
// w = p0·x + p1·y + p2 (perspective divides by w).
class Matrix {
 public:
  enum Index { kScaleX, kSkewX, kTransX, kSkewY, kScaleY, kTransY, kPersp0, kPersp1, kPersp2 };
  // What the matrix does beyond identity; the mask grows with generality.
  enum TypeMask : uint32_t { kIdentity = 0, kTranslate = 1, kScale = 2, kAffine = 4, kPerspective = 8 };

  Matrix() = default;
  static Matrix makeAll(float sx, float kx, float tx, float ky, float sy, float ty, float p0, float p1, float p2);
  static Matrix translate(float dx, float dy) { return makeAll(1, 0, dx, 0, 1, dy, 0, 0, 1); }
  static Matrix scale(float sx, float sy) { return makeAll(sx, 0, 0, 0, sy, 0, 0, 0, 1); }
  static Matrix rotateDeg(float degrees);
  static Matrix rotateDeg(float degrees, float px, float py);
  static Matrix skew(float kx, float ky) { return makeAll(1, kx, 0, ky, 1, 0, 0, 0, 1); }
  // Maps src onto dst, scaling each axis independently (fill).
  static Matrix rectToRect(const Rect& src, const Rect& dst);
  // Perspective through four point correspondences; nullopt when degenerate.
  static std::optional<Matrix> polyToPoly(const Point src[4], const Point dst[4]);

  float operator[](int i) const { return m_[i]; }
  float get(int i) const { return m_[i]; }
  void set(int i, float v) {
    m_[i] = v;
    type_ = typeOf(m_);
  }
  const std::array<float, 9>& values() const { return m_; }

  uint32_t getType() const { return type_; }
  bool isIdentity() const { return getType() == kIdentity; }
  bool isTranslate() const { return (getType() & ~uint32_t(kTranslate)) == 0; }
  bool isScaleTranslate() const { return (getType() & ~uint32_t(kTranslate | kScale)) == 0; }
  bool hasPerspective() const { return (getType() & kPerspective) != 0; }
  // True when axis-aligned rectangles stay axis-aligned rectangles (90° rotations allowed).
  bool rectStaysRect() const;

  // this = this · other (other applies first).
  Matrix& preConcat(const Matrix& other);
  // this = other · this (other applies last).
  Matrix& postConcat(const Matrix& other);
  Matrix& preTranslate(float dx, float dy) { return preConcat(translate(dx, dy)); }
  Matrix& preScale(float sx, float sy) { return preConcat(scale(sx, sy)); }
  Matrix& preRotate(float degrees) { return preConcat(rotateDeg(degrees)); }
  static Matrix concat(const Matrix& a, const Matrix& b);  // a · b

  std::optional<Matrix> invert() const;
  Point mapXY(float x, float y) const;
  // Homogeneous map without the divide: x, y, w.
  std::array<float, 3> mapHomogeneous(float x, float y) const;
  void mapPoints(Point* dst, const Point* src, int count) const;
  // Bounds of the mapped rectangle; with perspective, the corners behind the eye are
  // clipped against w > 0 so the bounds stay finite and conservative.
  Rect mapRect(const Rect& r) const;
  // Largest and smallest scale factor of the affine part (−1 for perspective).
  float getMaxScale() const;
  float getMinScale() const;

  friend bool operator==(const Matrix& a, const Matrix& b) { return a.m_ == b.m_; }

 private:
  static uint32_t typeOf(const std::array<float, 9>& m);

  std::array<float, 9> m_{1, 0, 0, 0, 1, 0, 0, 0, 1};
  // The type of m_, kept with it: the raster asks it of every op's matrix (and mapXY of every
  // point), while a matrix changes only through makeAll, concat and set, which all refresh it.
  uint32_t type_ = kIdentity;
};

// A 4×4 column-major matrix (matrix-by-column-vector); the 3×3 drops row and column 2.
class M44 {
 public:
  M44() = default;
  static M44 rowMajor(const float v[16]);
  static M44 fromMatrix(const Matrix& m);
  static M44 translate(float x, float y, float z = 0);
  static M44 scale(float x, float y, float z = 1);
  static M44 rotate(float ax, float ay, float az, float radians);
  static M44 perspective(float nearZ, float farZ, float fovRadians);
  static M44 concat(const M44& a, const M44& b);  // a · b

  float rc(int row, int col) const { return m_[col * 4 + row]; }
  void setRC(int row, int col, float v) { m_[col * 4 + row] = v; }
  M44& preConcat(const M44& b) { return *this = concat(*this, b); }
  M44& postConcat(const M44& b) { return *this = concat(b, *this); }
  Matrix asM33() const;
  std::optional<M44> invert() const;
  std::array<float, 4> map(float x, float y, float z, float w) const;
  friend bool operator==(const M44& a, const M44& b) { return a.m_ == b.m_; }

 private:
  std::array<float, 16> m_{1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
};

}  // namespace tarvo::gfx
