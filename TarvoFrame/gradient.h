// Colour gradients of the legacy body and home button, interpolated with premultiplied alpha.
#pragma once

#include <span>
#include <utility>
#include <vector>

#include "cairo_handles.h"
#include "frame_art.h"
#include "geometry.h"
#include "path.h"

namespace tarvo::frame {

// Colour stops ready for cairo. Cairo blends stops with straight alpha, so between two
// stops of different alpha the premultiplied blend is laid down as many close stops.
struct Gradient {
  struct ColorStop {
    double at;
    double r, g, b, a;  // straight alpha
  };
  std::vector<ColorStop> stops;
};

Gradient makeGradient(std::span<const Stop> stops);

// Both extended beyond their ends.
PatternHandle linearPattern(const Gradient& gradient, Point start, Point end);
PatternHandle radialPattern(const Gradient& gradient, Point centre, double radius);

// Start and end of a style-sheet linear gradient over a rect: 0° runs from the bottom
// edge to the top edge, 90° from left to right, angles turning clockwise (y downward).
std::pair<Point, Point> gradientLine(const Rect& rect, double degrees);

}  // namespace tarvo::frame
