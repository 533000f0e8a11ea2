#include "dash.h"

#include "gfx/contour_measure.h"

#include <algorithm>
#include <cmath>

namespace tarvo::raster {

bool dashPath(const gfx::Path& path, const std::vector<float>& intervals, float phase, float resScale, gfx::Path* out) {
  const size_t count = intervals.size();
  if (count < 2 || count % 2) return false;
  double total = 0;
  for (float v : intervals) {
    if (!(v >= 0) || !std::isfinite(v)) return false;
    total += v;
  }
  if (!(total > 0) || !std::isfinite(phase) || !(resScale > 0)) return false;
  // The phase into 0…total (a negative phase counts back from the end).
  double ph = phase;
  if (ph < 0) {
    ph = std::fmod(-ph, total);
    ph = ph == 0 ? 0 : total - ph;
  } else if (ph >= total) {
    ph = std::fmod(ph, total);
  }
  size_t firstIndex = 0;
  float firstLength = intervals[0];
  for (size_t k = 0; k < count; ++k) {
    const double gap = intervals[k];
    if (ph > gap || (ph == gap && gap != 0)) {
      ph -= gap;
    } else {
      firstIndex = k;
      firstLength = float(gap - ph);
      break;
    }
  }
  const std::vector<gfx::Ref<gfx::ContourMeasure>> contours = gfx::measureContours(path, false, resScale);
  // Too many dashes to draw is refused rather than run for ever.
  constexpr double kMaxDashes = 1000000;
  double dashes = 0;
  for (const auto& c : contours) dashes += std::ceil(c->length() / total) * double(count);
  if (dashes > kMaxDashes) return false;

  gfx::Path result;
  for (const auto& contour : contours) {
    const gfx::ContourMeasure& c = *contour;
    const float length = c.length();
    if (!(length > 0)) continue;
    size_t index = firstIndex;
    float dash = firstLength, distance = 0;
    bool skipFirst = c.isClosed(), added = false;
    while (distance < length) {
      added = false;
      if (index % 2 == 0 && !skipFirst) {
        added = true;
        c.segment(distance, distance + dash, true, &result);
      }
      distance += dash;
      skipFirst = false;
      index = (index + 1) % count;
      dash = intervals[index];
    }
    // A closed contour's first dash was left for last, to join the dash that ends it.
    if (c.isClosed() && firstIndex % 2 == 0 && firstLength >= 0) c.segment(0, firstLength, !added, &result);
  }
  result.setFillType(path.fillType());
  *out = std::move(result);
  return true;
}

}  // namespace tarvo::raster
