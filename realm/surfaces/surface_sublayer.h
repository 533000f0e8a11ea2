// The layers of a native surface (clip, container, shadows, the surface itself and a
// frozen snapshot): what the layer host in the desktop process draws for each. Every
// property is a model value; `frame` is the frame set while the layer's transform was
// identity, and `angle` then turns the layer about its anchor point.
// Main thread only, except where a subclass says otherwise.
#pragma once

#include <array>
#include <limits>
#include <memory>
#include <optional>
#include <vector>

#include "realm/layers/layer.h"
#include "realm/surfaces/surface_buffer.h"

namespace tarvo::realm {

// Top-left, top-right, bottom-right, bottom-left.
using CornerRadii = std::array<double, 4>;

// A layer shadow drawn outside `outline` (the surface's own shape, rounded by
// `outlineRadii`), so that it never shows under the surface.
struct LayerShadow {
  std::array<double, 4> color{0, 0, 0, 0};  // sRGB components and alpha, 0 to 1
  double dx = 0, dy = 0;
  double radius = 0;  // the shadow radius: half the page's blur length
  double spread = 0;
  LayerRect shape;           // the outline grown by spread
  CornerRadii shapeRadii{};  // each radius + spread, at least 0
  LayerRect outline;         // in the layer's own coordinates
  CornerRadii outlineRadii{};
  bool operator==(const LayerShadow&) const = default;
};

// One keyframe of a motion, ready to animate: translation already multiplied by the
// entry's factor, rotation in radians.
struct MotionFrame {
  double offset = 0, scale = 1, tx = 0, ty = 0, rotation = 0, opacity = 1;
  bool operator==(const MotionFrame&) const = default;
};

// The keyframe group running on a surface's container: transform, optional additive
// rotation and opacity, linear between key times.
struct MotionAnimation {
  std::vector<MotionFrame> frames;
  double duration = 0;  // seconds per iteration
  double repeatCount = std::numeric_limits<double>::infinity();
  double beginTime = 0;   // media time, seconds
  double speed = 1;       // 0 holds the motion at timeOffset
  double timeOffset = 0;  // seconds
  bool rotates = false;
  bool operator==(const MotionAnimation&) const = default;
};

class SurfaceSublayer : public Layer {
 public:
  bool hidden = false;
  double opacity = 1;
  double zPosition = 0;
  bool masksToBounds = false;
  double cornerRadius = 0;
  double angle = 0;
  bool hasTransform = false;  // set once a transform (even identity) was given
  // A plain opaque mask layer covering this rectangle.
  std::optional<LayerRect> maskRect;
  // A shape mask: the rounded rectangle of these radii over the bounds.
  std::optional<CornerRadii> maskRadii;
  double blur = 0;  // Gaussian blur radius of the content; 0 for none
  std::optional<LayerShadow> shadow;
  std::shared_ptr<const SurfaceBuffer> contents;
  uint64_t contentsSerial = 0;  // changes whenever `contents` shows another frame
  double contentsScale = 1;
  std::optional<MotionAnimation> motion;  // the animation under the key "motion"

  LayerRect bounds() const { return {0, 0, frame.width, frame.height}; }
};

}  // namespace tarvo::realm
