// Perlin noise as the turbulence filter of SVG computes it: a lattice of pseudo-random unit
// gradients per channel made from the seed, summed over octaves at doubling frequencies.
#pragma once

#include "pixel_format.h"

#include "gfx/matrix.h"

#include <cstdint>

namespace tarvo::raster {

struct NoiseParams {
  bool turbulence = false;
  float frequencyX = 0, frequencyY = 0;
  int octaves = 1;
  float seed = 0;
  int tileWidth = 0, tileHeight = 0;  // 0 × 0: no stitching
};

// The noise placed under a matrix (the shader's total matrix): frequencies and the tile follow
// its scale; the lattice is laid over device pixels, moved by its translation.
class NoisePainter {
 public:
  NoisePainter(const NoiseParams& params, const gfx::Matrix& total);
  // The premultiplied colour of the device pixel (x, y).
  PremulColor at(int x, int y) const;

 private:
  static constexpr int kBlock = 256;
  struct Stitch {
    int width = 0, wrapX = 0, height = 0, wrapY = 0;
  };
  static Stitch stitchFor(float width, float height);
  float noise2D(int channel, const Stitch& stitch, float vx, float vy) const;
  float turbulence(int channel, float px, float py) const;

  NoiseParams params_;
  bool stitching_ = false;
  float frequencyX_ = 0, frequencyY_ = 0;
  float shiftX_ = 0, shiftY_ = 0;
  Stitch stitch_;
  uint8_t lattice_[kBlock] = {};
  float gradient_[4][kBlock][2] = {};
};

}  // namespace tarvo::raster
