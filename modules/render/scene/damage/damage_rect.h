// A damage rectangle with its valid flag, and the one union rule every damage path merges by.
#pragma once

#include <cmath>
#include <limits>

namespace tarvo::render::scene {

constexpr double kDamageInfinity = std::numeric_limits<double>::infinity();

struct DamageRect {
  double left = 0, top = 0, right = 0, bottom = 0;
  bool valid = false;

  static constexpr DamageRect of(double l, double t, double r, double b) { return {l, t, r, b, true}; }
  static constexpr DamageRect whole() {
    return of(-kDamageInfinity, -kDamageInfinity, kDamageInfinity, kDamageInfinity);
  }

  // NaN coordinates do not make a rect empty.
  bool empty() const { return right <= left || bottom <= top; }
  bool isWhole() const { return left == -kDamageInfinity && top == -kDamageInfinity; }
  bool finite() const {
    return std::isfinite(left) && std::isfinite(top) && std::isfinite(right) && std::isfinite(bottom);
  }
  void clear() { *this = DamageRect{}; }
};

// Merges r into target: an empty or invalid r changes nothing, an invalid or empty target takes
// r, the whole surface absorbs everything, otherwise the bounding box.
inline void uniteDamage(DamageRect& target, const DamageRect& r) {
  if (!r.valid || r.empty()) return;
  if (!target.valid || target.empty()) {
    target = r;
    target.valid = true;
    return;
  }
  if (target.isWhole()) return;
  if (r.isWhole()) {
    target = DamageRect::whole();
    return;
  }
  target.left = r.left < target.left ? r.left : target.left;
  target.top = r.top < target.top ? r.top : target.top;
  target.right = r.right > target.right ? r.right : target.right;
  target.bottom = r.bottom > target.bottom ? r.bottom : target.bottom;
}

inline void uniteDamage(DamageRect& target, double left, double top, double right, double bottom) {
  uniteDamage(target, DamageRect::of(left, top, right, bottom));
}

}  // namespace tarvo::render::scene
