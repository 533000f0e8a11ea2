#include "anim/spring_progress.h"

#include <cmath>
#include <cstdint>

namespace tarvo::render::anim {
namespace {

constexpr double kStep = 0.0033333333333333335;  // the double nearest 1/300

struct Map2 {
  double a, b, c, d;  // [[a, b], [c, d]]
  Map2 operator*(const Map2& o) const {
    return {a * o.a + b * o.c, a * o.b + b * o.d, c * o.a + d * o.c, c * o.b + d * o.d};
  }
};

}  // namespace

double springProgress(double elapsed, double period, double dampingRatio) {
  if (elapsed <= 0) return 0;
  if (std::isinf(elapsed) || std::isnan(elapsed)) return 1;
  const double seconds = elapsed / 1000;
  if (seconds <= 0) return 0;
  const double w = 6.283185307179586 / period;
  const double a = w * (dampingRatio + dampingRatio);
  const double b = w * w;
  double p = 0, v = 0, tau = 0;
  std::int64_t steps = 0;
  do {
    p = p + v * kStep;
    v = v + (b * (1 - p) - a * v) * kStep;
    tau = tau + kStep;
    ++steps;
  } while (tau < seconds && steps < kSpringStepLimit);
  if (!(tau < seconds)) return p;

  // The remaining steps at once. With q = p - 1 one step is linear:
  //   q' = q + h v,  v' = -B h q + (1 - B h^2 - A h) v.
  double remaining = std::ceil((seconds - tau) / kStep);
  constexpr double kMaxSteps = 9.2e18;  // fits an unsigned 64-bit count
  if (!(remaining <= kMaxSteps)) remaining = kMaxSteps;
  std::uint64_t count = static_cast<std::uint64_t>(remaining);
  const Map2 step{1, kStep, -b * kStep, 1 - b * kStep * kStep - a * kStep};
  Map2 power{1, 0, 0, 1}, base = step;
  while (count != 0) {
    if (count & 1u) power = base * power;
    base = base * base;
    count >>= 1u;
  }
  const double q = p - 1;
  return 1 + (power.a * q + power.b * v);
}

}  // namespace tarvo::render::anim
