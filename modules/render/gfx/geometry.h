/*
 * Plain value types for points, float and integer rectangles, and colours. Rectangles are
 * half-open, and one whose edges are equal or inverted is empty, a test that the overlap and union
 * methods build on. Float rectangles become pixel rectangles through roundOut() or round(), both
 * clamped by detail::saturate(), and toRect() goes back. Color4f converts between float components
 * and packed 8-bit ARGB.
 */
#pragma once

#include <algorithm>
#include <cmath>
#include <cstdint>

namespace tarvo::gfx {

struct Point {
  float x = 0, y = 0;
  friend bool operator==(const Point&, const Point&) = default;
};

struct IRect;

// Edges left, top, right, bottom; empty when right <= left or bottom <= top.
struct Rect {
  float left = 0, top = 0, right = 0, bottom = 0;

  static Rect makeLTRB(float l, float t, float r, float b) { return {l, t, r, b}; }
  static Rect makeXYWH(float x, float y, float w, float h) { return {x, y, x + w, y + h}; }
  static Rect makeWH(float w, float h) { return {0, 0, w, h}; }
  static Rect makeEmpty() { return {}; }
  static Rect makeLargest() { return {-1e30f, -1e30f, 1e30f, 1e30f}; }

  float width() const { return right - left; }
  float height() const { return bottom - top; }
  float centerX() const { return 0.5f * (left + right); }
  float centerY() const { return 0.5f * (top + bottom); }
  // Written as a negated test so that a NaN edge also counts as empty.
  bool isEmpty() const { return !(left < right && top < bottom); }
  bool isFinite() const {
    return std::isfinite(left) && std::isfinite(top) && std::isfinite(right) && std::isfinite(bottom);
  }
  Rect sorted() const {
    return {std::min(left, right), std::min(top, bottom), std::max(left, right), std::max(top, bottom)};
  }
  // Rectangles that merely touch do not overlap: with a right edge at 10 and the other's left at
  // 10, 10 < 10 is false.
  bool intersects(const Rect& r) const {
    return !isEmpty() && !r.isEmpty() && left < r.right && r.left < right && top < r.bottom && r.top < bottom;
  }
  // False (and unchanged) when the two do not overlap.
  bool intersect(const Rect& r) {
    Rect out{std::max(left, r.left), std::max(top, r.top), std::min(right, r.right), std::min(bottom, r.bottom)};
    if (out.isEmpty()) return false;
    *this = out;
    return true;
  }
  // An empty side adds nothing: joining {50, 50, 60, 60} to a default Rect gives that rectangle,
  // not one stretched back to the origin.
  void join(const Rect& r) {
    if (r.isEmpty()) return;
    if (isEmpty()) {
      *this = r;
      return;
    }
    left = std::min(left, r.left);
    top = std::min(top, r.top);
    right = std::max(right, r.right);
    bottom = std::max(bottom, r.bottom);
  }
  bool contains(const Rect& r) const {
    return !r.isEmpty() && left <= r.left && top <= r.top && r.right <= right && r.bottom <= bottom;
  }
  // The right and bottom edges are outside, so a point on the border of two adjacent rectangles
  // belongs to just one of them.
  bool contains(float x, float y) const { return x >= left && x < right && y >= top && y < bottom; }
  Rect makeOffset(float dx, float dy) const { return {left + dx, top + dy, right + dx, bottom + dy}; }
  Rect makeOutset(float dx, float dy) const { return {left - dx, top - dy, right + dx, bottom + dy}; }
  // An inset of more than half the size inverts the edges, which isEmpty() reports: 0 to 10 inset
  // by 6 gives 6 to 4.
  Rect makeInset(float dx, float dy) const { return {left + dx, top + dy, right - dx, bottom - dy}; }
  inline IRect roundOut() const;
  inline IRect round() const;
  friend bool operator==(const Rect&, const Rect&) = default;
};

struct IRect {
  int32_t left = 0, top = 0, right = 0, bottom = 0;

  static IRect makeLTRB(int32_t l, int32_t t, int32_t r, int32_t b) { return {l, t, r, b}; }
  static IRect makeXYWH(int32_t x, int32_t y, int32_t w, int32_t h) { return {x, y, x + w, y + h}; }
  static IRect makeWH(int32_t w, int32_t h) { return {0, 0, w, h}; }
  int32_t width() const { return right - left; }
  int32_t height() const { return bottom - top; }
  bool isEmpty() const { return !(left < right && top < bottom); }
  // Unlike Rect::intersect(), a miss clears this rectangle, so the old bounds are gone after a
  // false result.
  bool intersect(const IRect& r) {
    IRect out{std::max(left, r.left), std::max(top, r.top), std::min(right, r.right), std::min(bottom, r.bottom)};
    if (out.isEmpty()) {
      *this = {};
      return false;
    }
    *this = out;
    return true;
  }
  bool intersects(const IRect& r) const {
    return !isEmpty() && !r.isEmpty() && left < r.right && r.left < right && top < r.bottom && r.top < bottom;
  }
  void join(const IRect& r) {
    if (r.isEmpty()) return;
    if (isEmpty()) {
      *this = r;
      return;
    }
    left = std::min(left, r.left);
    top = std::min(top, r.top);
    right = std::max(right, r.right);
    bottom = std::max(bottom, r.bottom);
  }
  bool contains(const IRect& r) const {
    return !r.isEmpty() && left <= r.left && top <= r.top && r.right <= right && r.bottom <= bottom;
  }
  Rect toRect() const { return {float(left), float(top), float(right), float(bottom)}; }
  friend bool operator==(const IRect&, const IRect&) = default;
};

namespace detail {
// Saturating conversion so huge float rects do not overflow into nonsense.
inline int32_t saturate(double v) {
  // The limit is 2^31 - 128, the largest float below 2^31, so it survives toRect() unchanged. The
  // negated test sends NaN to the lower limit.
  if (!(v > -2147483520.0)) return -2147483520;
  if (v > 2147483520.0) return 2147483520;
  return int32_t(v);
}
}  // namespace detail

inline IRect Rect::roundOut() const {
  return {detail::saturate(std::floor(left)), detail::saturate(std::floor(top)), detail::saturate(std::ceil(right)),
          detail::saturate(std::ceil(bottom))};
}

inline IRect Rect::round() const {
  // The double 0.5 makes the sum in double, so 0.49999997f stays below 1 and rounds to 0. Halves
  // go up: 2.5 gives 3 and -2.5 gives -2.
  return {detail::saturate(std::floor(left + 0.5)), detail::saturate(std::floor(top + 0.5)),
          detail::saturate(std::floor(right + 0.5)), detail::saturate(std::floor(bottom + 0.5))};
}

// Unpremultiplied colour with float components in 0…1.
struct Color4f {
  float r = 0, g = 0, b = 0, a = 0;
  static Color4f fromARGB(uint32_t argb) {
    return {float((argb >> 16) & 0xff) / 255.f, float((argb >> 8) & 0xff) / 255.f, float(argb & 0xff) / 255.f,
            float(argb >> 24) / 255.f};
  }
  uint32_t toARGB() const {
    // Clamped first so that a component above 1 cannot spill into the neighbouring byte; 0.5
    // becomes 127.5 and rounds to 128.
    auto q = [](float v) { return uint32_t(std::lround(std::clamp(v, 0.f, 1.f) * 255.f)); };
    return (q(a) << 24) | (q(r) << 16) | (q(g) << 8) | q(b);
  }
  friend bool operator==(const Color4f&, const Color4f&) = default;
};

using Color = uint32_t;  // 0xAARRGGBB

}  // namespace tarvo::gfx
