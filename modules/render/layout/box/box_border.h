// The four borders of a box, drawn by the cheapest of six strategies that fits the
// geometry and the caller's flags.
#pragma once

#include "layout/box/border_raster_cache.h"
#include "layout/box/box_geometry.h"
#include "layout/box/box_services.h"

#include <array>

namespace tarvo::render::box {

struct BoxBorder {
  enum Style : std::int32_t { kSolid = 0, kDashed = 1, kDotted = 2, kUndashed = 3 };
  double scale = 1;  // device pixels per canvas unit
  double x = 0, y = 0, width = 0, height = 0;
  BoxRadii radii;
  double smoothing = -1;
  std::int32_t style = kSolid;
  bool uniformColor = false;  // the caller guarantees one colour: single-colour strategies use the top one
  bool snap = false;          // snap a uniform width to device pixels and allow the raster cache
  bool stroke = false;        // allow the stroked rounded rect
  bool pixelAligned = false;  // allow the device-pixel strategy for square corners
  double top = 0, right = 0, bottom = 0, left = 0;
  std::array<gfx::Color4f, 4> colors{};  // top, right, bottom, left
};

// Which strategy drew (for tests and traces); the answer of each is drawBorder's result.
enum class BorderStrategy {
  kNothing,
  kDevicePixelLines,
  kDevicePixelTrapezoids,
  kStrokedRRect,
  kRing,
  kRasterCache,
  kUniformStroke,
  kSideRects,
  kHalfClippedStrokes,
  kSideQuads
};

struct BorderResult {
  int value = 0;
  BorderStrategy strategy = BorderStrategy::kNothing;
};

BorderResult drawBorder(gfx::Canvas& canvas, const BoxBorder& border, BorderRasterCache& cache, BoxServices& services);

// Round half up.
double roundHalfUp(double v);
// The scale with NaN and 0 read as 1, then at least 1.
double sanitisedScale(double s);
// 0 for widths ≤ 0, else the width rounded to device pixels, at least one pixel.
double snappedWidth(double width, double sanitised);

}  // namespace tarvo::render::box
