#pragma once
// Geometry in the recognisers' normalised space: 0 to 1 across the upright image, origin at the
// bottom left, y growing upward.

namespace tarvo::vision {

struct NormalisedPoint {
  double x = 0;
  double y = 0;
};

struct NormalisedRect {
  double x = 0;
  double y = 0;
  double width = 0;
  double height = 0;
};

}  // namespace tarvo::vision
