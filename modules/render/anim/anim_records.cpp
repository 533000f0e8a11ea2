/*
 * Converts doubles to indices, colour words and channels with a defined result for NaN, infinite
 * and out-of-range input, which a plain cast would leave undefined.
 */
#include "anim/anim_records.h"

#include <cmath>

namespace tarvo::render::anim {

std::int32_t indexFromDouble(double value) {
  if (std::isnan(value)) return 0;
  const double t = std::trunc(value);
  if (t >= 2147483647.0) return 2147483647;
  if (t <= -2147483648.0) return -2147483647 - 1;
  return static_cast<std::int32_t>(t);
}

std::uint32_t colourWord(double value) {
  if (!std::isfinite(value)) return 0;
  // fmod keeps the sign of its input, so negatives are shifted up: -1 becomes 4294967295, or
  // 0xFFFFFFFF.
  double r = std::fmod(std::trunc(value), 4294967296.0);
  if (r < 0) r += 4294967296.0;
  return static_cast<std::uint32_t>(r);
}

std::int32_t fillClass(double colour) {
  if (!std::isfinite(colour)) return -1;
  const std::uint32_t alpha = colourWord(colour) >> 24;
  if (alpha == 0) return -1;
  return alpha == 255 ? 2 : 1;
}

std::uint32_t colourChannel(double value) {
  if (!std::isfinite(value)) return 0;
  double rounded = std::floor(value);
  if (value - rounded >= 0.5) rounded += 1;
  // Wraps instead of clamping: 255.5 rounds to 256 and becomes 0.
  double r = std::fmod(rounded, 256.0);
  if (r < 0) r += 256;
  return static_cast<std::uint32_t>(r);
}

double packColour(double red, double green, double blue, double alpha255) {
  const std::uint32_t word =
      colourChannel(alpha255) << 24 | colourChannel(red) << 16 | colourChannel(green) << 8 | colourChannel(blue);
  return static_cast<double>(word);
}

}  // namespace tarvo::render::anim
