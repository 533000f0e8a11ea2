// Gradient fills of node paint: the node's gradient leaf drawn as a gradient shader (built
// for the node's rectangle and kept on the leaf until the rectangle changes) or approximated
// by solid bands.
#pragma once

#include <cstdint>

#include "gfx/canvas.h"
#include "gfx/shaders.h"
#include "layout/box/box_fill.h"
#include "scene/paint/node_paint_services.h"
#include "scene/scene_leaves.h"

namespace tarvo::render::scene {

// Where each kind keeps its geometry among the leaf's fifteen parameters (value 9 is the tile
// flag, values 0 to 3 the kind and the band range).
namespace gradient_value {
// Linear: mode; mode 0: start and end as fractions of the box (x0, y0, x1, y1); modes 1 and
// 2: direction (dx, dy) and centre fractions (cx, cy) in the same four values.
constexpr int kLinearMode = 4, kLinearA = 5;
// Radial and sweep: centre x and its relative flag, centre y and its relative flag.
constexpr int kCenterX = 4, kCenterXRelative = 5, kCenterY = 6, kCenterYRelative = 7;
// Radial: radii with their relative flags, the shape number (0 explicit radii, 1 closest side,
// 2 closest corner, 3 farthest side, other farthest corner).
constexpr int kRadiusX = 8, kRadiusXRelative = 10, kRadiusY = 11, kRadiusYRelative = 12, kShape = 13;
// Radial and sweep: the ellipse flag.
constexpr int kEllipse = 14;
}  // namespace gradient_value

constexpr std::int32_t kWalkGradientShaders = 0x100;

// The gradient shader for the node rectangle; none when the gradient draws nothing (an
// unknown kind, a radial radius of 0, fewer than two stops).
gfx::Ref<gfx::Shader> gradientShader(const GradientLeaf& leaf, const NodePaintRect& rect);

// The colour of the stops at t (clamped to the end stops).
gfx::Color4f gradientColorAt(const GradientLeaf& leaf, double t);

// The band count of the banded path for a box extent; 0 draws nothing.
std::int32_t gradientBandCount(double extent);

struct GradientBox {
  NodePaintRect rect;
  box::BoxRadii radii;
  double smoothing = -1;
};

// Paints the node's gradient leaf: the shader path (walk flag 0x100 or band orientation 0),
// through the box fill, or the banded path. The canvas's save count is unchanged.
void paintGradient(GradientLeaf& leaf, const GradientBox& node, box::WalkFillState& walk, box::BoxServices& services);

}  // namespace tarvo::render::scene
