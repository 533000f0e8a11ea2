// A small vector path: what a rounded shape becomes before it is filled or clipped.
#pragma once

#include <vector>

#include "geometry.h"

typedef struct _cairo cairo_t;

namespace tarvo::frame {

struct Point {
  double x = 0, y = 0;
  friend bool operator==(const Point&, const Point&) = default;
};

struct PathElement {
  enum class Kind { Move, Line, Curve, Close };
  Kind kind = Kind::Move;
  Point p[3];  // Move/Line: p[0]; Curve: two controls and the end point
};

class Path {
 public:
  void addRect(const Rect& rect);
  // Quarter-ellipse corners of their own size; callers make sure they fit.
  void addRoundedRect(const Rect& rect, const Corners& corners);
  void append(const Path& other);
  const std::vector<PathElement>& elements() const { return elements_; }
  bool empty() const { return elements_.empty(); }
  // Replaces cairo's current path with this one.
  void applyTo(cairo_t* cr) const;

 private:
  void moveTo(Point p);
  void lineTo(Point p);
  void curveTo(Point c1, Point c2, Point end);
  void close();
  std::vector<PathElement> elements_;
};

// The closed path of a shape; corners that overlap are reduced first.
Path shapePath(const RoundedShape& shape);

}  // namespace tarvo::frame
