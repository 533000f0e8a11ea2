// A scene in plain vectors, built the way the realm script builds its arrays.
#pragma once

#include <cstdint>
#include <vector>

#include "scene/scene_arrays.h"

namespace tarvo::render::testing {

// Keeps the four scene arrays in vectors sized once from the capacity and lends them out as raw
// pointers. Tests pick the slots themselves, link nodes with add, then adjust them through the
// accessors. Slots are not range-checked and must lie below the capacity.
class SceneFixture {
 public:
  explicit SceneFixture(int capacity = 16)
      : tree_(static_cast<std::size_t>(capacity)),
        geometry_(static_cast<std::size_t>(capacity) * scene::geometry::kDoubles),
        paint_(static_cast<std::size_t>(capacity) * scene::kPaintFloats),
        matrix_(static_cast<std::size_t>(capacity) * scene::kMatrixDoubles) {
    for (std::size_t i = 0; i < tree_.size(); ++i) {
      // Links start at -1 because 0 is a real slot.
      tree_[i] = scene::TreeRecord{-1, 0, 0, -1, -1, -1, 0, 0};
    }
  }

  // The vectors are never resized, so these pointers stay good and later edits show through them.
  scene::SceneArrays arrays() { return {tree_.data(), geometry_.data(), paint_.data(), matrix_.data()}; }

  // A node of kind 3 appended as the last child of parent (negative: a root).
  std::int32_t add(std::int32_t slot, std::int32_t parent, double x = 0, double y = 0, double width = 0,
                   double height = 0) {
    scene::TreeRecord& record = tree_[static_cast<std::size_t>(slot)];
    // This resets the links, so add a parent before its children: added afterwards, it would lose
    // them.
    record = scene::TreeRecord{parent, 0, 0, 100 + slot, -1, -1, 3, 0};
    double* g = geometry(slot);
    g[scene::geometry::kX] = x;
    g[scene::geometry::kY] = y;
    g[scene::geometry::kWidth] = width;
    g[scene::geometry::kHeight] = height;
    // The vectors start at zero, which would leave the node with opacity 0.
    g[scene::geometry::kOpacity] = 1;
    if (parent >= 0) {
      scene::TreeRecord& p = tree_[static_cast<std::size_t>(parent)];
      if (p.firstChild < 0) {
        p.firstChild = slot;
      } else {
        std::int32_t last = p.firstChild;
        // Finds the end of the chain so that siblings keep the order of the calls: adding 1, 2 and
        // 3 under 0 links 0 to 1, 1 to 2 and 2 to 3.
        while (tree_[static_cast<std::size_t>(last)].nextSibling >= 0)
          last = tree_[static_cast<std::size_t>(last)].nextSibling;
        tree_[static_cast<std::size_t>(last)].nextSibling = slot;
      }
    }
    return slot;
  }

  scene::TreeRecord& node(std::int32_t slot) { return tree_[static_cast<std::size_t>(slot)]; }
  double* geometry(std::int32_t slot) { return geometry_.data() + slot * scene::geometry::kDoubles; }
  double* matrix(std::int32_t slot) { return matrix_.data() + slot * scene::kMatrixDoubles; }

 private:
  std::vector<scene::TreeRecord> tree_;
  std::vector<double> geometry_;
  std::vector<float> paint_;
  std::vector<double> matrix_;
};

}  // namespace tarvo::render::testing
