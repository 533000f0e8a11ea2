// The geometry every painted box shares: a rectangle, four corner radii and a corner
// smoothing amount. Radii always run top-left, top-right, bottom-right, bottom-left.
#pragma once

#include "gfx/canvas.h"
#include "gfx/path.h"
#include "gfx/rrect.h"

#include <array>

namespace tarvo::render::box {

struct BoxRadii {
  double tl = 0, tr = 0, br = 0, bl = 0;
  friend bool operator==(const BoxRadii&, const BoxRadii&) = default;
};

// A radius or alpha at or below this counts as zero.
inline constexpr double kSquareCorner = 0.001;
// A smoothed corner of radius r spans kExtendedCorner·r along each edge.
inline constexpr double kExtendedCorner = 1.52866495;
// Height in the unit corner frame where the straight part meets the curve (1 − 1/K).
inline constexpr double kJointHeight = 0.34583441584109065;
// The slightly smaller height used only to choose between the roots of the corner quadratic.
inline constexpr double kRootTest = 0.3458344148410906;

// Each side's factor: 0 when its two radii do not sum above 0, else min(1, length / sum).
struct SideFactors {
  double top = 0, right = 0, bottom = 0, left = 0;
};
SideFactors sideFactors(double width, double height, const BoxRadii& r);
// Radii that do not fit shrink by the smaller factor of the two sides they touch; they stay
// circular and never go below 0 (a NaN product becomes 0).
BoxRadii overlapClamp(double width, double height, const BoxRadii& r);
bool allSquare(const BoxRadii& r);

// The rounded rect of the clamped radii (circular corners, 32-bit floats).
gfx::RRect makeRRect(const BoxRadii& r, double x, double y, double width, double height);

// Draws the box with the caller's paint: the smoothed outline when smoothing ≥ 0 (answer 1),
// else a plain rect for square corners or the rounded rect (answer 0). With a path effect
// the rounded rect is drawn as a path starting where the top-left arc meets the left edge.
int drawShape(gfx::Canvas& canvas, const gfx::Paint& paint, const BoxRadii& r, double x, double y, double width,
              double height, double smoothing);

// The smoothed (continuous-curvature) outline; radii already fitted by the caller. Marked
// convex when its corners are uniform.
gfx::Path smoothPath(const BoxRadii& r, double x, double y, double width, double height, double smoothing);

// Even-odd: the box minus the box inset by inset with radii reduced by radiusReduction.
gfx::Path ringPath(const BoxRadii& r, double x, double y, double width, double height, double smoothing,
                   double radiusReduction, double inset);

// Clips to the box. Square corners without smoothing clip to a plain, hard rect unless
// forceRounded is set.
void clipRRect(gfx::Canvas& canvas, const BoxRadii& r, gfx::ClipOp op, bool forceRounded, double x, double y,
               double width, double height, double smoothing);

// Clips to the padding edge (inside the borders), always anti-aliased.
void clipPadding(gfx::Canvas& canvas, double x, double y, double width, double height, const BoxRadii& r,
                 double smoothing, double borderTop, double borderRight, double borderBottom, double borderLeft);

// The corner curve in its unit frame.
struct UnitPoint {
  double x = 0, y = 0;
};
UnitPoint cornerCurvePoint(double theta, double p);
double cornerJointAngle(double p);
// One cubic: x0 y0 x1 y1 x2 y2 x3 y3.
using CornerCubic = std::array<double, 8>;
inline constexpr int kMaxCornerCubics = 12;
// Writes the corner's cubics for the angle window [start, end]; answers how many.
int cornerCurveCubics(CornerCubic* out, double pV, double pH, double start, double end);

}  // namespace tarvo::render::box
