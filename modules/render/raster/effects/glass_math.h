// Two- and three-component vectors for the glass programs, with the shading language's
// helpers (mix, clamp, smoothstep, step, fract) per component, so a program reads as its
// steps. smoothstep with the first edge above the second falls instead of rising.
#pragma once

#include <algorithm>
#include <cmath>

#include "raster/effects/shader_dialect.h"

namespace tarvo::raster::effects::glass {

// Both fields default to zero, so v2{} is the zero vector that normalize falls back on.
struct v2 {
  float x = 0, y = 0;
};
// Holds linear sums as well as colours. The zero defaults let a declaration such as v3 sum start
// an accumulation without an initialiser.
struct v3 {
  float r = 0, g = 0, b = 0;
};

inline v2 operator+(v2 a, v2 b) { return {a.x + b.x, a.y + b.y}; }
inline v2 operator-(v2 a, v2 b) { return {a.x - b.x, a.y - b.y}; }
inline v2 operator-(v2 a) { return {-a.x, -a.y}; }
// Multiplies component by component, giving a vector; dot gives the scalar product.
inline v2 operator*(v2 a, v2 b) { return {a.x * b.x, a.y * b.y}; }
inline v2 operator*(v2 a, float k) { return {a.x * k, a.y * k}; }
inline v2 operator*(float k, v2 a) { return {a.x * k, a.y * k}; }
// Divides without a guard: a zero component in b yields infinity or NaN, so a caller whose divisor
// can reach zero has to floor it first.
inline v2 operator/(v2 a, v2 b) { return {a.x / b.x, a.y / b.y}; }
inline v2 operator/(v2 a, float k) { return {a.x / k, a.y / k}; }
inline v2 operator+(v2 a, float k) { return {a.x + k, a.y + k}; }
inline v2 operator-(v2 a, float k) { return {a.x - k, a.y - k}; }

inline v3 operator+(v3 a, v3 b) { return {a.r + b.r, a.g + b.g, a.b + b.b}; }
inline v3 operator-(v3 a, v3 b) { return {a.r - b.r, a.g - b.g, a.b - b.b}; }
inline v3 operator*(v3 a, v3 b) { return {a.r * b.r, a.g * b.g, a.b * b.b}; }
inline v3 operator*(v3 a, float k) { return {a.r * k, a.g * k, a.b * k}; }
inline v3 operator*(float k, v3 a) { return a * k; }
inline v3 operator/(v3 a, float k) { return {a.r / k, a.g / k, a.b / k}; }
inline v3 operator/(v3 a, v3 b) { return {a.r / b.r, a.g / b.g, a.b / b.b}; }
inline v3 operator+(v3 a, float k) { return {a.r + k, a.g + k, a.b + k}; }
inline v3 operator-(v3 a, float k) { return {a.r - k, a.g - k, a.b - k}; }
// Subtraction does not commute, so the scalar on the left has its own form: 1.f - c is the room
// left below white in each channel.
inline v3 operator-(float k, v3 a) { return {k - a.r, k - a.g, k - a.b}; }
inline v3 operator+(float k, v3 a) { return a + k; }
inline v3& operator+=(v3& a, v3 b) { return a = a + b; }
inline v3& operator-=(v3& a, v3 b) { return a = a - b; }

inline v3 grey(float v) { return {v, v, v}; }
// Drops alpha and leaves the channels as they are; nothing is divided by alpha here.
inline v3 rgb(const float4& c) { return {c.r, c.g, c.b}; }

inline float dot(v2 a, v2 b) { return a.x * b.x + a.y * b.y; }
inline float dot(v3 a, v3 b) { return a.r * b.r + a.g * b.g + a.b * b.b; }
inline float length(v2 a) { return std::sqrt(dot(a, a)); }
inline float length(v3 a) { return std::sqrt(dot(a, a)); }
// A length of zero, or one that is NaN, fails the test and returns the zero vector instead of
// dividing.
inline v2 normalize(v2 a) {
  const float l = length(a);
  return l > 0 ? a / l : v2{};
}
inline v2 abs(v2 a) { return {std::fabs(a.x), std::fabs(a.y)}; }
inline v2 max(v2 a, v2 b) { return {std::max(a.x, b.x), std::max(a.y, b.y)}; }
inline v2 max(v2 a, float k) { return {std::max(a.x, k), std::max(a.y, k)}; }
inline v2 min(v2 a, v2 b) { return {std::min(a.x, b.x), std::min(a.y, b.y)}; }
inline v3 max(v3 a, float k) { return {std::max(a.r, k), std::max(a.g, k), std::max(a.b, k)}; }
inline v3 min(v3 a, float k) { return {std::min(a.r, k), std::min(a.g, k), std::min(a.b, k)}; }
// The calls are qualified because the clamp overloads of this namespace hide the scalar one until
// the using declaration further down.
inline v2 clamp(v2 a, v2 lo, v2 hi) { return {effects::clamp(a.x, lo.x, hi.x), effects::clamp(a.y, lo.y, hi.y)}; }
inline v2 clamp(v2 a, float lo, float hi) { return {effects::clamp(a.x, lo, hi), effects::clamp(a.y, lo, hi)}; }
inline v3 clamp(v3 a, float lo, float hi) {
  return {effects::clamp(a.r, lo, hi), effects::clamp(a.g, lo, hi), effects::clamp(a.b, lo, hi)};
}
inline float maxComponent(v3 a) { return std::max(a.r, std::max(a.g, a.b)); }
inline float minComponent(v3 a) { return std::min(a.r, std::min(a.g, a.b)); }

using effects::clamp;
using effects::fract;
using effects::mix;
inline v2 mix(v2 a, v2 b, float t) { return {effects::mix(a.x, b.x, t), effects::mix(a.y, b.y, t)}; }
inline v3 mix(v3 a, v3 b, float t) {
  return {effects::mix(a.r, b.r, t), effects::mix(a.g, b.g, t), effects::mix(a.b, b.b, t)};
}
// Takes a separate weight for each channel, where the other overloads share one.
inline v3 mix(v3 a, v3 b, v3 t) {
  return {effects::mix(a.r, b.r, t.r), effects::mix(a.g, b.g, t.g), effects::mix(a.b, b.b, t.b)};
}
inline v3 mix(float a, v3 b, float t) { return mix(grey(a), b, t); }
inline v3 mix(v3 a, float b, float t) { return mix(a, grey(b), t); }
// The shading language's smoothstep; a guarded division keeps equal edges finite.
inline float smoothstep(float e0, float e1, float x) {
  // The span keeps its sign, which is what lets reversed edges fall: for edges 10 and 0 and x = 5,
  // t is -5 / -10 = 0.5.
  const float span = e1 - e0;
  // With equal edges the result is a hard step, 0 below the edge and 1 from it on.
  const float t = effects::clamp(span != 0 ? (x - e0) / span : (x < e0 ? 0.f : 1.f), 0, 1);
  // The cubic is flat at both ends: t = 0.25 gives 0.0625 * 2.5 = 0.156, and t = 0.5 stays 0.5.
  return t * t * (3 - 2 * t);
}
inline v2 smoothstep(float e0, float e1, v2 x) { return {smoothstep(e0, e1, x.x), smoothstep(e0, e1, x.y)}; }
// An x equal to the edge counts as past it and gives 1.
inline float step(float edge, float x) { return x < edge ? 0.f : 1.f; }
inline v2 step(float edge, v2 x) { return {step(edge, x.x), step(edge, x.y)}; }
inline v2 fract(v2 a) { return {effects::fract(a.x), effects::fract(a.y)}; }
// A negative channel with a fractional exponent gives NaN, so the base has to be zero or more for
// such exponents.
inline v3 pow(v3 a, float e) { return {std::pow(a.r, e), std::pow(a.g, e), std::pow(a.b, e)}; }

// The weights sum to 1, here and in luma709, so a grey keeps its own value as its luma. The two
// differ on colours: pure blue gives 0.114 here and 0.0722 there, so they can't be swapped freely.
inline float luma601(v3 c) { return dot(c, {0.299f, 0.587f, 0.114f}); }
inline float luma709(v3 c) { return dot(c, {0.2126f, 0.7152f, 0.0722f}); }

}  // namespace tarvo::raster::effects::glass
