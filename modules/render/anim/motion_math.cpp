#include "anim/motion_math.h"

#include <cmath>

namespace tarvo::render::anim {
namespace {

class LibraryMotionMath final : public MotionMath {
 public:
  double exp(double x) override { return std::exp(x); }
  double sin(double x) override { return std::sin(x); }
  double cos(double x) override { return std::cos(x); }
  double pow(double x, double y) override { return std::pow(x, y); }
  double cbrt(double x) override { return std::cbrt(x); }
};

}  // namespace

MotionMath& libraryMotionMath() {
  static LibraryMotionMath math;  // stateless
  return math;
}

}  // namespace tarvo::render::anim

#if !defined(__wasm__)
namespace tarvo::render::anim {
// Native builds of the module's state (tests) have no host imports: the C library's functions.
MotionMath& moduleMotionMath() { return libraryMotionMath(); }
}  // namespace tarvo::render::anim
#endif
