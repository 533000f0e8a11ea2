// Where a node sits and what it covers: local matrices, origins, box rectangles and
// rectangles mapped to the root, from the script's arrays.
#pragma once

#include <array>
#include <cstdint>

#include "scene/scene_arrays.h"

namespace tarvo::render::scene {

struct NodeRect {
  double left = 0, top = 0, right = 0, bottom = 0;
  bool unbounded = false;
  bool empty = false;

  static NodeRect emptyRect() { return {0, 0, 0, 0, false, true}; }
  static NodeRect unboundedRect() { return {0, 0, 0, 0, true, false}; }
  static NodeRect of(double l, double t, double r, double b) { return {l, t, r, b, false, false}; }
};

using Matrix3 = std::array<double, 9>;

// The node's local matrix about its anchor, pivot at (x, y) plus the anchor.
Matrix3 localMatrix(const SceneArrays& scene, std::int32_t slot, bool snap, double x, double y, double width,
                    double height);
void origin(const SceneArrays& scene, std::int32_t slot, bool withTranslation, double& x, double& y);
// A rect given relative to the node's position, in surface coordinates.
NodeRect boxRect(const SceneArrays& scene, std::int32_t slot, double left, double top, double right, double bottom);
NodeRect damageRect(const SceneArrays& scene, std::int32_t slot);
NodeRect rectToRoot(const SceneArrays& scene, std::int32_t slot, bool clip, double left, double top, double right,
                    double bottom);
bool resizeKeepsClassification(const SceneArrays& scene, std::int32_t slot, double newWidth, double newHeight,
                               double oldWidth, double oldHeight);

// The bounds out block: class (0 nothing to paint, 1 bounded, 2 unbounded), left, top, right, bottom.
void sceneBounds(const SceneArrays& scene, std::int32_t slot, bool extra, double left, double top, double right,
                 double bottom, double out[5]);

}  // namespace tarvo::render::scene
