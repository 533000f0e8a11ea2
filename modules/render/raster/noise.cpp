/*
 * Seeded gradient noise, prepared once and then evaluated per device pixel. The constructor
 * divides the frequencies by the matrix scale, fills the lattice and gradient tables from one
 * running seed, and, when the tile has a positive size, adjusts the frequencies to fit it. After
 * that, at() snaps a pixel to a whole position and asks turbulence() for four channels, which sums
 * noise2D() over the octaves. Evaluation only reads the tables, so pixels can be asked for in any
 * order; the random draws, in contrast, must keep their order, since each one depends on the last.
 */
#include "noise.h"

#include <algorithm>
#include <climits>
#include <cmath>

namespace tarvo::raster {

namespace {

constexpr int kRandMaximum = INT_MAX;  // 2^31 − 1
constexpr int kPerlinOffset = 4096;    // keeps lattice positions positive

// The minimal-standard generator of the SVG turbulence reference (Park and Miller).
int nextRandom(int* seed) {
  // Since a·q + r = 2^31 − 1, splitting the seed by q gives a·seed modulo 2^31 − 1 without leaving
  // 32 bits. Seed 127773 gives 0 − 2836, which the correction below lifts to 2147480811.
  constexpr int a = 16807, q = 127773, r = 2836;
  int result = a * (*seed % q) - r * (*seed / q);
  if (result <= 0) result += kRandMaximum;
  *seed = result;
  return result;
}

// Halves go up, so −2.5 becomes −2. The sum is made in double because a float just under 0.5 plus
// 0.5 would round to 1.
int roundToInt(float v) { return int(std::floor(double(v) + 0.5)); }
float smooth(float t) { return t * t * (3 - 2 * t); }
float mix(float a, float b, float t) { return a + (b - a) * t; }

}  // namespace

NoisePainter::Stitch NoisePainter::stitchFor(float width, float height) {
  Stitch s;
  // The cap leaves room for kPerlinOffset, so the wrap position below still fits an int even after
  // many octaves of doubling.
  s.width = std::min<int64_t>(std::llround(std::clamp(double(width), -1e18, 1e18)), INT_MAX - kPerlinOffset);
  s.wrapX = kPerlinOffset + s.width;
  s.height = std::min<int64_t>(std::llround(std::clamp(double(height), -1e18, 1e18)), INT_MAX - kPerlinOffset);
  s.wrapY = kPerlinOffset + s.height;
  return s;
}

NoisePainter::NoisePainter(const NoiseParams& params, const gfx::Matrix& total) : params_(params) {
  // Scale of the matrix (lengths of its columns) and the tile in device pixels.
  float sx = std::hypot(total[0], total[3]), sy = std::hypot(total[1], total[4]);
  // A scale that is zero, infinite or NaN would spoil the divisions below, so both axes then fall
  // back to 1/4096.
  if (!(sx > 0) || !(sy > 0) || !std::isfinite(sx) || !std::isfinite(sy)) sx = sy = 1.f / 4096;
  frequencyX_ = params.frequencyX / sx;
  frequencyY_ = params.frequencyY / sy;
  const float tileX = total[0] * float(params.tileWidth) + total[1] * float(params.tileHeight);
  const float tileY = total[3] * float(params.tileWidth) + total[4] * float(params.tileHeight);
  const int tileW = roundToInt(tileX), tileH = roundToInt(tileY);
  // The lattice starts one pixel in (Skia's noise shader counts pixels from one).
  shiftX_ = 1 - total[2];
  shiftY_ = 1 - total[5];

  // The seed truncated and brought into 1 … 2^31 − 2.
  int seed = int(std::clamp(double(params.seed), double(INT_MIN), double(INT_MAX)));
  // 0 becomes 1 and −5 becomes 6. The generator must not start at 0 or 2^31 − 1: from either it
  // would return 2^31 − 1 for good.
  if (seed <= 0) seed = -(seed % (kRandMaximum - 1)) + 1;
  if (seed > kRandMaximum - 1) seed = kRandMaximum - 1;
  int raw[4][kBlock][2];
  for (int channel = 0; channel < 4; ++channel)
    for (int i = 0; i < kBlock; ++i) {
      lattice_[i] = uint8_t(i);
      raw[channel][i][0] = nextRandom(&seed) % (2 * kBlock);
      raw[channel][i][1] = nextRandom(&seed) % (2 * kBlock);
    }
  // Swaps alone keep the lattice a permutation of 0 … 255. The shuffle continues the seed left by
  // the gradient draws, so running it earlier would change both tables.
  for (int i = kBlock - 1; i > 0; --i) {
    const int k = lattice_[i];
    const int j = nextRandom(&seed) % kBlock;
    lattice_[i] = lattice_[j];
    lattice_[j] = uint8_t(k);
  }
  // Gradients permuted by the lattice, each made a unit vector.
  for (int channel = 0; channel < 4; ++channel)
    for (int i = 0; i < kBlock; ++i) {
      const int* g = raw[channel][lattice_[i]];
      float gx = float(g[0] - kBlock) / kBlock, gy = float(g[1] - kBlock) / kBlock;
      const float length = std::sqrt(gx * gx + gy * gy);
      // The raw pair (256, 256) gives a zero vector, which is left as it is rather than divided by
      // 0.
      if (length > 0) gx /= length, gy /= length;
      // Kept as the 16-bit values Skia's noise shader stores, and read back.
      const int qx = roundToInt((gx + 1) * 32767.5f), qy = roundToInt((gy + 1) * 32767.5f);
      // The round trip is not exact: a component of 0 is stored as 32768 and comes back as about
      // 0.000015.
      gradient_[channel][i][0] = float(qx) / 32767.5f - 1;
      gradient_[channel][i][1] = float(qy) / 32767.5f - 1;
    }
  stitching_ = tileW > 0 && tileH > 0;
  if (stitching_) {
    // Frequencies that fit a whole number of lattice cells into the tile, the nearer of the
    // two on a ratio scale.
    const float w = float(tileW), h = float(tileH);
    if (frequencyX_ != 0) {
      const float low = std::floor(w * frequencyX_) / w, high = std::ceil(w * frequencyX_) / w;
      // With a tile of 100 and frequency 0.034, the candidates are 0.03 and 0.04; 1.133 is less
      // than 1.176, so 0.03 wins. Below one cell low is 0, its ratio is infinite and high is
      // taken, so the frequency never drops to 0.
      frequencyX_ = frequencyX_ / low < high / frequencyX_ ? low : high;
    }
    if (frequencyY_ != 0) {
      const float low = std::floor(h * frequencyY_) / h, high = std::ceil(h * frequencyY_) / h;
      frequencyY_ = frequencyY_ / low < high / frequencyY_ ? low : high;
    }
    stitch_ = stitchFor(w * frequencyX_, h * frequencyY_);
  }
}

float NoisePainter::noise2D(int channel, const Stitch& stitch, float vx, float vy) const {
  const float px = vx + kPerlinOffset, py = vy + kPerlinOffset;
  const float fx = std::floor(px), fy = std::floor(py);
  // Also catches NaN, and must come before the conversions to int, which are undefined for values
  // out of range.
  if (!(std::fabs(fx) < 1e9f) || !(std::fabs(fy) < 1e9f)) return 0;
  int x0 = int(fx), y0 = int(fy);
  const float tx = px - fx, ty = py - fy;
  int x1 = x0 + 1, y1 = y0 + 1;
  if (stitching_) {
    // With 4 cells wrapX is 4100, so the corner after 4099 becomes 4096 and the tile's last cell
    // shares gradients with its first. This has to precede the masking to 0 … 255, which loses the
    // position compared here.
    if (x0 >= stitch.wrapX) x0 -= stitch.width;
    if (y0 >= stitch.wrapY) y0 -= stitch.height;
    if (x1 >= stitch.wrapX) x1 -= stitch.width;
    if (y1 >= stitch.wrapY) y1 -= stitch.height;
  }
  x0 &= kBlock - 1, y0 &= kBlock - 1, x1 &= kBlock - 1, y1 &= kBlock - 1;
  const int i = lattice_[x0], j = lattice_[x1];
  const int b00 = (i + y0) & (kBlock - 1), b10 = (j + y0) & (kBlock - 1);
  const int b01 = (i + y1) & (kBlock - 1), b11 = (j + y1) & (kBlock - 1);
  const float sx = smooth(tx), sy = smooth(ty);
  if (sx < 0 || sy < 0 || sx > 1 || sy > 1) return 0;
  const auto dot = [&](int b, float x, float y) { return gradient_[channel][b][0] * x + gradient_[channel][b][1] * y; };
  // Each corner's gradient is dotted with the offset from that corner, hence the − 1 on the far
  // sides.
  const float a = mix(dot(b00, tx, ty), dot(b10, tx - 1, ty), sx);
  const float b = mix(dot(b01, tx, ty - 1), dot(b11, tx - 1, ty - 1), sx);
  return mix(a, b, sy);
}

float NoisePainter::turbulence(int channel, float px, float py) const {
  Stitch stitch = stitch_;
  float sum = 0, ratio = 1;
  float vx = px * frequencyX_, vy = py * frequencyY_;
  for (int octave = 0; octave < params_.octaves; ++octave) {
    const float n = noise2D(channel, stitch, vx, vy);
    sum += (params_.turbulence ? std::fabs(n) : n) / ratio;
    vx *= 2, vy *= 2, ratio *= 2;
    // Doubling the frequency doubles the cells in the tile, so the wrap must follow or the finer
    // octaves would show a seam.
    if (stitching_) stitch = stitchFor(float(stitch.width) * 2, float(stitch.height) * 2);
  }
  if (!params_.turbulence) sum = (sum + 1) / 2;
  return std::clamp(sum, 0.f, 1.f);
}

PremulColor NoisePainter::at(int x, int y) const {
  // The floor snaps a fractional translation to whole pixels: x = 10 with a translation of 0.3
  // gives floor(11.2) = 11.
  const float px = std::floor(float(x) + shiftX_ + 0.5f), py = std::floor(float(y) + shiftY_ + 0.5f);
  int channel8[4];
  for (int channel = 3; channel >= 0; --channel) channel8[channel] = int(std::floor(255 * turbulence(channel, px, py)));
  // Premultiplied in 8 bits, rounded, as Skia's noise shader stores it.
  const int a = channel8[3];
  // Divides by 255 with rounding, without a division: 200 at alpha 128 gives 25728, then (25728 +
  // 100) >> 8 = 100.
  const auto premul8 = [a](int c) {
    const int prod = c * a + 128;
    return (prod + (prod >> 8)) >> 8;
  };
  constexpr float k = 1.f / 255;
  return {float(premul8(channel8[0])) * k, float(premul8(channel8[1])) * k, float(premul8(channel8[2])) * k,
          float(a) * k};
}

}  // namespace tarvo::raster
