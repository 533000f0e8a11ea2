/*
 * Computes an animated value directly from the time, keeping no state between calls, so times may
 * come in any order. timingCurve subtracts the start time, handles the finished cases and passes
 * the rest to one helper per curve kind. P[1] is the start value throughout, but the meaning of
 * later slots depends on the kind. cubicBezierEase stands apart and maps progress to eased
 * progress.
 */
#include "anim/timing_curve.h"

#include <cmath>

namespace tarvo::render::anim {
namespace {

// Takes seconds and starts at P[1] with velocity vel. Stiffness 100, damping 10 and mass 1 give w0
// = 10 and z = 0.5, the oscillating branch; z of 1 or more uses the critically damped form.
double springWithDuration(const double* P, double s) {
  const double stiffness = P[3], damping = P[4], mass = P[5], vel = P[6];
  const double w0 = std::sqrt(stiffness / mass);
  const double z = damping / (2 * std::sqrt(stiffness * mass));
  const double D = P[2] - P[1];
  if (z < 1) {
    const double wd = w0 * std::sqrt(1 - z * z);
    return P[2] - std::exp(-(z * w0) * s) * (std::sin(wd * s) * (D * z * w0 - vel) / wd + D * std::cos(wd * s));
  }
  return P[2] - (D + s * (D * w0 - vel)) * std::exp(-(w0 * s));
}

double bezierCurve(const double* P, double x) {
  const double duration = P[3], x1 = P[4], y1 = P[5], x2 = P[6], y2 = P[7];
  const double u = x / duration;
  double B;
  if (u <= 0) {
    B = 0;
  } else if (u >= 1) {
    B = 1;
  } else if (x1 == 0.3333333333333333 && x2 == 0.6666666666666666) {
    // x(m) = m for these control points, so the curve parameter is the progress itself.
    B = u * u * u + 3 * u * (1 - u) * (1 - u) * y1 + 3 * u * u * (1 - u) * y2;
  } else {
    // Twenty halvings narrow the curve parameter to an interval of 2^-20, about 1e-6.
    double lo = 0, hi = 1;
    for (int i = 0; i < 20; ++i) {
      const double m = (lo + hi) / 2;
      if (m * m * m + 3 * m * (1 - m) * (1 - m) * x1 + 3 * m * m * (1 - m) * x2 < u) lo = m;
      else hi = m;
    }
    const double m = (lo + hi) / 2;
    B = m * m * m + 3 * m * (1 - m) * (1 - m) * y1 + 3 * m * m * (1 - m) * y2;
  }
  return P[1] + B * (P[2] - P[1]);
}

double springWithSettleTime(const double* P, double x) {
  const double w0 = std::sqrt(P[3]), z = P[4] / (2 * w0), vel = P[5];
  const double X0 = P[1] - P[2];
  const double s = (x > 0 ? x : 0) / 1000;
  // Needs its own branch: with z == 1 both formulas below would divide by zero. At stiffness 100,
  // damping 20 lands here, 30 gives z = 1.5 and 10 gives 0.5.
  if (z == 1) return P[2] + std::exp(-(w0 * s)) * (X0 + s * (X0 * w0 + vel));
  if (z > 1) {
    const double m = std::sqrt(z * z - 1);
    const double r1 = -(w0 * (z - m)), r2 = -(w0 * (z + m));
    const double C = (vel - X0 * r2) / (r1 - r2);
    return P[2] + std::exp(s * r1) * C + std::exp(s * r2) * (X0 - C);
  }
  const double wd = w0 * std::sqrt(1 - z * z);
  return P[2] + std::exp(-(w0 * z) * s) * (X0 * std::cos(wd * s) + std::sin(wd * s) * (X0 * w0 * z + vel) / wd);
}

double linearWrap(const double* P, double x) {
  const double range = P[3] - P[2];
  if (range == 0) return P[1];
  // fmod keeps the dividend's sign, hence the shift below. For 0 to 360 in 1000 ms from 0, x =
  // -250 gives -90, then 270.
  double r = std::fmod(P[1] + range * (x / P[4]) - P[2], range);
  if (r < 0) r += range;
  return P[2] + r;
}

}  // namespace

double timingCurve(std::int32_t kind, const double* P, std::uint8_t* done, double t) {
  const double x = t - P[0];
  switch (kind) {
    case 0: {
      const double active = x - P[8], duration = P[7];
      *done = active >= duration ? 1 : 0;
      if (active <= 0) return P[1];
      if (active >= duration) return P[2];
      return springWithDuration(P, active / 1000);
    }
    case 1:
      *done = x >= P[3] ? 1 : 0;
      if (x <= 0) return P[1];
      if (x >= P[3]) return P[2];
      return bezierCurve(P, x);
    // Returns the exact target once settled, dropping the spring's remaining offset.
    case 3: *done = x >= P[8] ? 1 : 0; return *done ? P[2] : springWithSettleTime(P, x);
    default: *done = 0; return linearWrap(P, x);
  }
}

double cubicBezierEase(double x1, double y1, double x2, double y2, double p) {
  const double cx = 3 * x1, bx = 3 * (x2 - x1) - cx, ax = 1 - cx - bx;
  const double cy = 3 * y1, by = 3 * (y2 - y1) - cy, ay = 1 - cy - by;
  auto X = [&](double w) { return ((ax * w + bx) * w + cx) * w; };
  auto slope = [&](double w) { return (3 * ax * w + 2 * bx) * w + cx; };
  double w = p;
  bool solved = false;
  for (int i = 0; i < 8; ++i) {
    const double err = X(w) - p;
    if (err == 0) {
      solved = true;
      break;
    }
    const double d = slope(w);
    if (std::fabs(d) < 1e-6) break;  // flat: bisect instead
    w = w - err / d;
    // Both the error before this step and the step itself must be tiny, since a steep or flat
    // curve can make one small alone.
    if (std::fabs(err) < 1e-6 && std::fabs(err / d) < 1e-6) {
      solved = true;
      break;
    }
  }
  // The negated range test also catches NaN. With x1 = 1 and x2 = 0 the slope at 0.5 is 3 - 6 + 3
  // = 0, so Newton stops there and bisection finishes.
  if (!solved || !(w >= 0 && w <= 1)) {
    double lo = 0, hi = 1;
    for (int i = 0; i < 60; ++i) {
      const double mid = (lo + hi) / 2;
      if (X(mid) < p) lo = mid;
      else hi = mid;
    }
    w = (lo + hi) / 2;
  }
  return ((ay * w + by) * w + cy) * w;
}

}  // namespace tarvo::render::anim
