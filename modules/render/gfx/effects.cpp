#include "effects.h"

#include "geometry.h"

#include <cmath>

namespace tarvo::gfx {

bool ColorFilter::coloursTransparency() const {
  Color4f clear{0, 0, 0, 0};
  return filterColor(&clear) && clear.a > 0;
}

Ref<PathEffect> DashPathEffect::make(const std::vector<float>& intervals, float phase) {
  if (intervals.size() < 2 || intervals.size() % 2 != 0 || !std::isfinite(phase)) return nullptr;
  double sum = 0;
  for (float v : intervals) {
    if (!(v >= 0) || !std::isfinite(v)) return nullptr;
    sum += v;
  }
  if (!(sum > 0)) return nullptr;
  // The phase is kept within one period, positive. A phase just short of the period can round to
  // it as a float: that is the period's start (and kept so, it would read back as another phase).
  double p = std::fmod(double(phase), sum);
  if (p < 0) p += sum;
  float kept = float(p);
  if (double(kept) >= sum) kept = 0;
  return Ref<PathEffect>::adopt(new DashPathEffect(intervals, kept));
}

bool DashPathEffect::asDash(std::vector<float>* intervals, float* phase) const {
  if (intervals) *intervals = intervals_;
  if (phase) *phase = phase_;
  return true;
}

}  // namespace tarvo::gfx
