// The continuous-corner shape and its coverage: the mathematics of the continuous-shape
// coverage program that the box fill draws one rectangle with. In 32-bit floats, like the
// program it stands for.
#pragma once

namespace tarvo::raster::effects {

struct ShapeSample {
  float distance = 0;    // signed: negative inside
  float nx = 0, ny = 0;  // outward normal
};

// v rounded to the 10 fraction bits a half float keeps (0 below 6.1e-5).
float toHalf(float v);

// Distance and normal of p (relative to the centre) to the box of half size (hx, hy) with
// continuous corners of the given radius.
ShapeSample continuousShapeSdf(float px, float py, float hx, float hy, float radius);

// The program's coverage of pixel point (x, y): 1 inside, 0 outside, anti-aliased over about
// one px. The program multiplies its source colour by it.
float continuousShapeCoverage(float x, float y, float centerX, float centerY, float halfWidth, float halfHeight,
                              float radius, float px);

}  // namespace tarvo::raster::effects
