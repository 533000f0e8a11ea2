// The cubic image sample, one for drawn images and image shaders alike, so that both give the
// same bytes: the Mitchell-Netravali family's weights (each branch's sum times the float
// nearest 1/6, a multiply where a division was the slowest step of a rotated cubic row; the
// image rows' lanes form the same floats) and their sum over the 4 × 4 texels around a point.
#pragma once

#include "raster_image.h"

#include <algorithm>
#include <cmath>

namespace tarvo::raster {

constexpr float kCubicSixth = 1.f / 6;

inline float cubicWeight(float d, float B, float C) {
  d = std::fabs(d);
  if (d < 1) return ((12 - 9 * B - 6 * C) * d * d * d + (-18 + 12 * B + 6 * C) * d * d + (6 - 2 * B)) * kCubicSixth;
  if (d < 2)
    return ((-B - 6 * C) * d * d * d + (6 * B + 30 * C) * d * d + (-12 * B - 48 * C) * d + (8 * B + 24 * C)) *
           kCubicSixth;
  return 0;
}

// The sample at texel coordinates (u, v) of level l. column(i) and row(j) give the texel column
// and row of tap i and j (0 to 3, from one before the point's texel), clamped or tiled by the
// caller, or -1 for a tap outside the image (decal), which weighs nothing. Separably: each
// texel column's four rows weighed down it, then the columns across, each sum from its first
// product; 8-bit texels sum as their bytes, scaled to unit floats once.
template <class Column, class Row>
PremulColor cubicSample(const RasterImage& image, const RasterImage::Level& l, float u, float v, float B, float C,
                        Column&& column, Row&& row) {
  const float fx = u - 0.5f, fy = v - 0.5f;
  const float x0f = std::floor(fx), y0f = std::floor(fy);
  const float tx = fx - x0f, ty = fy - y0f;
  const int x0 = int(x0f), y0 = int(y0f);
  float wx[4], wy[4];
  for (int k = 0; k < 4; ++k) {
    wx[k] = cubicWeight(tx - float(k - 1), B, C);
    wy[k] = cubicWeight(ty - float(k - 1), B, C);
  }
  auto texel = [&](int x, int y) -> PremulColor {
    if (x < 0 || y < 0) return {};
    if (l.f32) return image.texel(l, x, y);
    const uint8_t* t = l.rgba + (size_t(y) * size_t(l.width) + size_t(x)) * 4;
    return {float(t[0]), float(t[1]), float(t[2]), float(t[3])};
  };
  auto weighed = [](const PremulColor& c, float w) { return PremulColor{c.r * w, c.g * w, c.b * w, c.a * w}; };
  auto plus = [](const PremulColor& a, const PremulColor& c) {
    return PremulColor{a.r + c.r, a.g + c.g, a.b + c.b, a.a + c.a};
  };
  PremulColor sum;
  for (int i = 0; i < 4; ++i) {
    const int x = column(x0 - 1 + i);
    PremulColor down = weighed(texel(x, row(y0 - 1)), wy[0]);
    for (int j = 1; j < 4; ++j) down = plus(down, weighed(texel(x, row(y0 - 1 + j)), wy[j]));
    sum = i == 0 ? weighed(down, wx[0]) : plus(sum, weighed(down, wx[i]));
  }
  if (!l.f32) {
    constexpr float k = 1.f / 255.f;
    sum = {sum.r * k, sum.g * k, sum.b * k, sum.a * k};
  }
  // Negative lobes can overshoot: keep the colour premultiplied and in range.
  sum.a = std::clamp(sum.a, 0.f, 1.f);
  sum.r = std::clamp(sum.r, 0.f, sum.a);
  sum.g = std::clamp(sum.g, 0.f, sum.a);
  sum.b = std::clamp(sum.b, 0.f, sum.a);
  return sum;
}

}  // namespace tarvo::raster
