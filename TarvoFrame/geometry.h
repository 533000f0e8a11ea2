// Rounded shapes of the device frame and the rules that keep their corners
// consistent when snapped to pixels, spread, inset or turned into a path.
// Drawing space: y grows downward.
#pragma once

#include <array>
#include <span>

namespace tarvo::frame {

// Rounds to single precision and back: several results are defined in 32-bit floats.
inline double f32(double v) { return static_cast<double>(static_cast<float>(v)); }

// v cut to a multiple of 1/64 toward zero.
double trunc64(double v);

// v moved to the nearest multiple of 1/s (halves upward), stored in single precision.
double pixelSnap(double v, double s);

struct Rect {
  double x = 0, y = 0, width = 0, height = 0;

  // Rects with a negative width or height mean the region between the same edges.
  double minX() const { return width < 0 ? x + width : x; }
  double maxX() const { return width < 0 ? x : x + width; }
  double minY() const { return height < 0 ? y + height : y; }
  double maxY() const { return height < 0 ? y : y + height; }
  double w() const { return width < 0 ? -width : width; }
  double h() const { return height < 0 ? -height : height; }
  Rect standardized() const { return {minX(), minY(), w(), h()}; }
  Rect grownBy(double dx, double dy) const;  // every side, dx left/right, dy top/bottom
  Rect offsetBy(double dx, double dy) const;
  Rect unitedWith(const Rect& other) const;
  bool contains(const Rect& other) const;
  bool isNull() const { return null; }

  bool null = false;
  static Rect nullRect() {
    Rect r;
    r.null = true;
    return r;
  }
  friend bool operator==(const Rect&, const Rect&) = default;
};

struct CornerSize {
  double width = 0, height = 0;
  friend bool operator==(const CornerSize&, const CornerSize&) = default;
};

// Top-left, top-right, bottom-right, bottom-left: the order of every radii list.
struct Corners {
  CornerSize topLeft, topRight, bottomRight, bottomLeft;

  std::array<CornerSize*, 4> all() { return {&topLeft, &topRight, &bottomRight, &bottomLeft}; }
  std::array<const CornerSize*, 4> all() const { return {&topLeft, &topRight, &bottomRight, &bottomLeft}; }
  friend bool operator==(const Corners&, const Corners&) = default;
};

const Corners& zeroCorners();

struct RoundedShape {
  Rect rect;
  Corners corners;
  friend bool operator==(const RoundedShape&, const RoundedShape&) = default;
};

// Four circular corners from the first four radii, each cut by trunc64.
// Callers guarantee at least four values (the art loader rejects fewer).
Corners cornerSizes(std::span<const double> radii);

Rect snapRect(const Rect& rect, double s);
bool cornersFit(const Rect& rect, const Corners& corners);
Corners fitCorners(const Rect& rect, const Corners& corners);
Corners scaleCorners(const Corners& corners, double x, double y);
bool cornersAreZero(const Corners& corners);
RoundedShape snapShape(const RoundedShape& shape, double s);
Corners scaleCornersSnapped(const Corners& corners, double f);
RoundedShape spreadShape(const RoundedShape& shape, double spread);
RoundedShape insetShape(const RoundedShape& shape, double spread);

}  // namespace tarvo::frame
