// A deterministic stand-in for a photograph, for the blur and material tests and benches:
// a landscape with a graded sky, a sun with its glow, drifting clouds, three mountain ranges
// fading into haze, a lake that mirrors them with ripples, and film grain. Opaque, 8-bit
// RGBA; the same bytes on every run.
#pragma once

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <vector>

namespace tarvo::render::glass::testing {

namespace photo_detail {

inline float hash(int x, int y, int seed) {
  std::uint32_t h = static_cast<std::uint32_t>(x) * 374761393u + static_cast<std::uint32_t>(y) * 668265263u +
                    static_cast<std::uint32_t>(seed) * 2246822519u;
  h = (h ^ (h >> 13)) * 1274126177u;
  h ^= h >> 16;
  return float(h & 0xffffff) / float(0xffffff);
}

// Value noise, smoothly interpolated.
inline float noise(float x, float y, int seed) {
  const int ix = int(std::floor(x)), iy = int(std::floor(y));
  const float fx = x - float(ix), fy = y - float(iy);
  const float sx = fx * fx * (3 - 2 * fx), sy = fy * fy * (3 - 2 * fy);
  const float a = hash(ix, iy, seed), b = hash(ix + 1, iy, seed), c = hash(ix, iy + 1, seed),
              d = hash(ix + 1, iy + 1, seed);
  return a + (b - a) * sx + (c - a) * sy + (a - b - c + d) * sx * sy;
}

inline float fbm(float x, float y, int seed, int octaves) {
  float sum = 0, amplitude = 0.5f, frequency = 1;
  for (int i = 0; i < octaves; ++i) {
    sum += amplitude * noise(x * frequency, y * frequency, seed + i * 17);
    frequency *= 2;
    amplitude *= 0.5f;
  }
  return sum;
}

inline float mixf(float a, float b, float t) { return a + (b - a) * t; }

}  // namespace photo_detail

inline std::vector<std::uint8_t> makePhotograph(int width, int height) {
  using namespace photo_detail;
  std::vector<std::uint8_t> out(std::size_t(width) * height * 4);
  const float horizon = 0.62f * height;
  const float sunX = 0.72f * width, sunY = 0.3f * height, sunR = 0.05f * height;
  const float unit = float(height) / 300;  // features scale with the height
  // Each range's ridge height above the horizon at column x.
  const auto ridge = [&](int range, float x) {
    const float base[3] = {0.42f, 0.28f, 0.14f}, rough[3] = {0.22f, 0.16f, 0.1f};
    return horizon -
           height * (base[range] * 0.5f + rough[range] * fbm(x / (unit * (160 - 40 * range)), 0.5f, 11 + range * 5, 5));
  };
  const float rangeColor[3][3] = {{0.56f, 0.62f, 0.74f}, {0.34f, 0.42f, 0.52f}, {0.16f, 0.24f, 0.2f}};
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < width; ++x) {
      const float fx = float(x) + 0.5f;
      // Above the horizon the scene itself; below it the lake mirrors it, rippled.
      float sy = float(y) + 0.5f;
      bool water = sy > horizon;
      if (water) {
        const float depth = (sy - horizon) / (height - horizon);
        const float ripple = (fbm(fx / (6 * unit), sy / (1.5f * unit), 41, 3) - 0.5f) * 6 * unit * (0.3f + depth);
        sy = horizon - (sy - horizon) * 1.1f + ripple;
      }
      const float t = std::clamp(sy / horizon, 0.f, 1.f);
      float r = mixf(0.18f, 0.93f, t), g = mixf(0.36f, 0.78f, t), b = mixf(0.72f, 0.66f, t);
      const float ds = std::hypot(fx - sunX, sy - sunY);
      const float glow = std::exp(-ds / (0.25f * height));
      r += 0.5f * glow;
      g += 0.35f * glow;
      b += 0.1f * glow;
      if (ds < sunR) r = 1, g = 0.97f, b = 0.86f;
      const float cloud = std::clamp((fbm(fx / (90 * unit), sy / (28 * unit), 3, 5) - 0.48f) * 3.2f, 0.f, 1.f) *
                          std::clamp(1.2f - t, 0.f, 1.f);
      r = mixf(r, 0.98f, cloud * 0.8f);
      g = mixf(g, 0.96f, cloud * 0.8f);
      b = mixf(b, 0.98f, cloud * 0.8f);
      for (int range = 0; range < 3; ++range) {
        const float top = ridge(range, fx);
        if (sy >= top) {
          const float shade = 0.8f + 0.4f * fbm(fx / (14 * unit), sy / (14 * unit), 23 + range, 4);
          const float haze = std::clamp((horizon - sy) / (horizon - top + 1) * 0.35f, 0.f, 0.35f);
          r = mixf(rangeColor[range][0] * shade, 0.85f, haze);
          g = mixf(rangeColor[range][1] * shade, 0.82f, haze);
          b = mixf(rangeColor[range][2] * shade, 0.86f, haze);
        }
      }
      if (water) {
        r = r * 0.72f + 0.02f;
        g = g * 0.8f + 0.05f;
        b = b * 0.86f + 0.08f;
      }
      const float grain = (hash(x, y, 97) - 0.5f) * 0.05f;
      std::uint8_t* o = &out[(std::size_t(y) * width + x) * 4];
      o[0] = std::uint8_t(std::lround(std::clamp(r + grain, 0.f, 1.f) * 255));
      o[1] = std::uint8_t(std::lround(std::clamp(g + grain, 0.f, 1.f) * 255));
      o[2] = std::uint8_t(std::lround(std::clamp(b + grain, 0.f, 1.f) * 255));
      o[3] = 255;
    }
  }
  return out;
}

}  // namespace tarvo::render::glass::testing
