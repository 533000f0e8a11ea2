// The shape functions the glass and material programs measure their shapes with: the popover
// outline with its arrow, the merged field of a group of rounded rectangles and the field of a
// pair of them (the continuous corner itself is in continuous_shape.h). Distances are in
// points, negative inside; every function returns the distance and a unit outward normal.
// Plain 32-bit float code with no allocation, so a kernel's per-pixel loop stays tight.
#pragma once

#include "raster/effects/continuous_shape.h"

namespace tarvo::raster::effects {

inline constexpr float kPopoverArrowHalfBase = 13.0f;
inline constexpr float kPopoverArrowMargin = 6.0f;
inline constexpr float kPopoverArrowFoot = 18.5f;
// The run of a popover corner in radii.
inline constexpr float kPopoverRun = 1.5286649847295826f;
// The run of a continuous corner in radii.
inline constexpr float kContinuousRun = 1.5286649465560913f;

struct Point2 {
  float x = 0, y = 0;
};

// Where the nearest point of segment a–b lies and how far p is from it.
struct SegmentHit {
  float distance;
  Point2 closest;
};
SegmentHit popoverSegment(Point2 p, Point2 a, Point2 b);

// Point i (0 = tip … 15 = foot) of one half of the arrow, in (along the base, outward) units
// relative to the base centre.
Point2 popoverArrowPoint(int i, float depth);
// Point i (0 … 22) of one popover corner in corner coordinates.
Point2 popoverCornerPoint(int i, float r, float d0);
// The corner's distance at st (inward coordinates from the two sides) and its normal.
ShapeSample popoverCornerSdf(Point2 st, float r, float d0);
// The corner pinned under the arrow: the cubic with both controls at the corner.
ShapeSample popoverPinnedCorner(Point2 q, float a, float b, ShapeSample body);

struct PopoverArrow {
  float baseX = 0, baseY = 0;        // base centre relative to the card's centre
  float outwardX = 0, outwardY = 0;  // unit outward direction of the arrow
  float depth = 0;                   // 0 or less: no arrow
  float pinned = 0;                  // 0 none, > 0.5 start corner, < -0.5 end corner; |w| - 1 = corner to centre
};
ShapeSample popoverShapeSdf(Point2 p, Point2 bodyHalf, float bodyRadius, const PopoverArrow& arrow);

// The polylines popoverShapeSdf walks (a corner's 23 points for its radius and start, the
// arrow's 16 for its depth), kept for a run of points over one shape: its few distinct corners
// are worked out once instead of once a point. Not for sharing between threads; the same
// points as popoverCornerPoint and popoverArrowPoint give, so the same samples.
class PopoverPolylines {
 public:
  const Point2* corner(float r, float d0);
  const Point2* arrow(float depth);

 private:
  static constexpr int kCorners = 8;
  struct Corner {
    float r, d0;
    Point2 points[23];
  };
  Corner corners_[kCorners];
  int cornerCount_ = 0, nextCorner_ = 0;
  float depth_ = 0;
  bool hasArrow_ = false;
  Point2 arrow_[16];
};
ShapeSample popoverShapeSdf(Point2 p, Point2 bodyHalf, float bodyRadius, const PopoverArrow& arrow,
                            PopoverPolylines* polylines);

// Up to nine members, merged into one field with a smooth union.
inline constexpr int kGroupMembers = 9;
struct GroupMember {
  float centerX = 0, centerY = 0, halfWidth = 0, halfHeight = 0;
  float radius = 0;
  float excluded = 0;  // 0.5 or more: never owns a pixel
};
struct GroupShape {
  int count = 0;
  float spacing = 0;
  float owner = 0;
  GroupMember members[kGroupMembers];
};
struct GroupSample {
  ShapeSample shape;
  float owned = 0;  // 1 where the nearest eligible member is the drawing's owner
};
// p relative to the drawing's origin.
GroupSample groupField(Point2 p, const GroupShape& group);

// The field of two rounded rectangles (x, y, half width, half height in points), as the pair
// field program writes it: (distance, normal.x, normal.y, 1), or all 0 where neither member
// counts. p in device pixels.
struct PairField {
  float rect[2][4];
  float corner[2];
  float deviceScale = 1;
  float padding = -1;  // below 0: a field everywhere
};
struct FieldTexel {
  float r = 0, g = 0, b = 0, a = 0;
};
FieldTexel shapePairField(Point2 p, const PairField& pair);

}  // namespace tarvo::raster::effects
