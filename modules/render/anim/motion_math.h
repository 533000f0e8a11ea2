// The five functions that program evaluation asks the host for (the module build calls its
// imports; natively they are the C library's).
#pragma once

namespace tarvo::render::anim {

class MotionMath {
 public:
  virtual ~MotionMath() = default;
  virtual double exp(double x) = 0;
  virtual double sin(double x) = 0;
  virtual double cos(double x) = 0;
  virtual double pow(double x, double y) = 0;
  virtual double cbrt(double x) = 0;
};

// The C library's functions.
MotionMath& libraryMotionMath();
// The host's functions through the module's imports; natively the C library's.
MotionMath& moduleMotionMath();

}  // namespace tarvo::render::anim
