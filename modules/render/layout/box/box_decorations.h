// Decorations drawn after a box's content: the outline, the bar of a scroll indicator and
// the fading edges that erase content towards the ends of the scroll axis.
#pragma once

#include "layout/box/box_geometry.h"
#include "layout/box/box_services.h"

namespace tarvo::render::box {

struct BoxOutline {
  enum Style : std::int32_t { kDashed = 1, kDotted = 2 };  // anything else is solid
  gfx::Color4f color;
  double x = 0, y = 0, width = 0, height = 0;
  double strokeWidth = 0;
  double offset = 0;  // from the box edge to the outline's inner edge; may be negative
  BoxRadii radii;
  std::int32_t style = 0;
};
void drawOutline(gfx::Canvas& canvas, const BoxOutline& outline);

struct ScrollIndicatorBar {
  double x = 0, y = 0, width = 0, height = 0;  // the scrolling box
  bool horizontal = false;                     // along the bottom edge, else vertical
  double offset = 0, length = 0, thickness = 0, inset = 0, radius = 0;
  float alpha = 1;
  bool light = false;   // white, else black
  bool atLeft = false;  // a vertical bar along the left edge, else the right
};
void drawScrollIndicatorBar(gfx::Canvas& canvas, const ScrollIndicatorBar& bar);

struct FadingEdges {
  enum Edges : std::int32_t { kLeading = 1, kTrailing = 2 };
  double x = 0, y = 0, width = 0, height = 0;
  bool horizontal = false;  // left and right, else top and bottom
  double length = 0;
  std::int32_t edges = 0;
};
void drawFadingEdges(gfx::Canvas& canvas, const FadingEdges& fade, BoxServices& services);

}  // namespace tarvo::render::box
