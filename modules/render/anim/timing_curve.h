// Closed-form timing curves that bindings evaluate straight from a start time: a spring with a
// duration, a cubic Bézier, a linear wrap and a spring with a settle time.
#pragma once

#include <cstdint>

namespace tarvo::render::anim {

// parameters: 9 doubles (P(0) is the start time). Writes the done byte; returns the value.
double timingCurve(std::int32_t kind, const double* parameters, std::uint8_t* done, double t);

// Cubic Bézier easing through (0,0), (x1,y1), (x2,y2), (1,1) at progress p: Newton's method
// with a bisection fallback.
double cubicBezierEase(double x1, double y1, double x2, double y2, double p);

}  // namespace tarvo::render::anim
