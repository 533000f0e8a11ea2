// The small "shader C++" the effect kernels are written in: float2/float4 values and the
// usual helpers, so a program reads as its mathematics.
#pragma once

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>

namespace tarvo::raster::effects {

struct float2 {
  float x = 0, y = 0;
};
struct float4 {
  float r = 0, g = 0, b = 0, a = 0;
};

inline float4 operator*(const float4& v, float k) { return {v.r * k, v.g * k, v.b * k, v.a * k}; }
inline float4 operator+(const float4& a, const float4& b) { return {a.r + b.r, a.g + b.g, a.b + b.b, a.a + b.a}; }
inline float clamp(float v, float lo, float hi) { return std::min(std::max(v, lo), hi); }
inline float mix(float a, float b, float t) { return a + (b - a) * t; }
inline float4 mix(const float4& a, const float4& b, float t) {
  return {mix(a.r, b.r, t), mix(a.g, b.g, t), mix(a.b, b.b, t), mix(a.a, b.a, t)};
}
inline float4 max(const float4& a, const float4& b) {
  return {std::max(a.r, b.r), std::max(a.g, b.g), std::max(a.b, b.b), std::max(a.a, b.a)};
}
inline float smoothstep(float e0, float e1, float x) {
  float t = clamp((x - e0) / (e1 - e0), 0, 1);
  return t * t * (3 - 2 * t);
}
inline float fract(float v) { return v - std::floor(v); }
// Rounds to the nearest value a half float holds (as shaders computing in half precision do).
inline float half(float v) {
  if (!std::isfinite(v) || v == 0) return v;
  int e;
  std::frexp(v, &e);
  float step = std::ldexp(1.f, e - 11);
  return std::round(v / step) * step;
}

// Reads uniform values from the block at their descriptor offsets.
struct Uniforms {
  const uint8_t* block;
  float f(uint32_t offset) const {
    float v;
    std::memcpy(&v, block + offset, 4);
    return v;
  }
  float4 f4(uint32_t offset) const { return {f(offset), f(offset + 4), f(offset + 8), f(offset + 12)}; }
};

// A colour image under an affine map of the program's space, sampled linearly with clamped
// edges: what a lane kernel needs to read a child's taps itself, many points at once, instead
// of calling sample() for each. u = m[0]·x + m[1]·y + m[2], v = m[3]·x + m[4]·y + m[5] in
// texels; the texels are 8-bit (rgba) or float (f32), premultiplied. With decal, texels beyond
// the image are transparent instead of its edge's.
struct ChildImage {
  float m[6] = {};
  int width = 0, height = 0;
  const uint8_t* rgba = nullptr;
  const float* f32 = nullptr;
  bool decal = false;
};

// A child shader, sampled at a point of the program's own space.
struct Child {
  const void* context;
  float4 (*sample)(const void* context, float2 p);
  // Where set: the samples at the points (xs[i], ys[j]) of a grid of at most 4 × 4, row by
  // row (out[j * nx + i]), each equal to sample() at its point, the work the points share
  // done once. Only children whose map keeps the two axes apart have it.
  void (*grid)(const void* context, const float* xs, int nx, const float* ys, int ny, float4* out) = nullptr;
  // Where set: the image sample() reads, each tap of it equal to sample() at its point.
  const ChildImage* image = nullptr;
  // Where set: sample() at count points in one call (out[i] at points[i]), for programs that
  // read a child once per pixel over a row.
  void (*row)(const void* context, const float2* points, int count, float4* out) = nullptr;
  float4 eval(float2 p) const { return sample(context, p); }
};

}  // namespace tarvo::raster::effects
