// Test helper: an independent reference for damped springs, integrated with RK4.
#pragma once

#include <cmath>

namespace tarvo::render::anim::testing {

// x'' = -(k/m)(x - to) - (c/m) x' with RK4 at 1/16 ms: an independent reference trajectory.
inline double referenceSpring(double from, double to, double k, double c, double m, double v0, double seconds) {
  double x = from, v = v0;
  const int steps = int(std::lround(seconds * 16000));
  const double h = seconds / steps;
  auto acc = [&](double px, double pv) { return -(k / m) * (px - to) - (c / m) * pv; };
  for (int i = 0; i < steps; ++i) {
    const double k1x = v, k1v = acc(x, v);
    const double k2x = v + h / 2 * k1v, k2v = acc(x + h / 2 * k1x, v + h / 2 * k1v);
    const double k3x = v + h / 2 * k2v, k3v = acc(x + h / 2 * k2x, v + h / 2 * k2v);
    const double k4x = v + h * k3v, k4v = acc(x + h * k3x, v + h * k3v);
    x += h / 6 * (k1x + 2 * k2x + 2 * k3x + k4x);
    v += h / 6 * (k1v + 2 * k2v + 2 * k3v + k4v);
  }
  return x;
}

}  // namespace tarvo::render::anim::testing
