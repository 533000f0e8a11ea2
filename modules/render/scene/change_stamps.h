// Counters and per-node stamp lists through which every scene change is announced, so that
// native caches keyed by slot can tell they are stale.
#pragma once

#include <cstdint>
#include <vector>

#include "scene/scene_arrays.h"

namespace tarvo::render::scene {

// Own, declared and subtree entries of one node.
struct NodeStamps {
  double own = 0;
  double declared = 0;
  double subtree = 0;
};

class ChangeStamps {
 public:
  void retainedChanged(const SceneArrays& scene, std::int32_t slot);
  void boundsChanged(const SceneArrays& scene, std::int32_t slot);
  // Only the bounds generation, up to the nearest live drawable; subtree entries untouched.
  void boundsGenerationChanged(const SceneArrays& scene, std::int32_t slot);
  void childOrderChanged(const SceneArrays& scene, std::int32_t slot);
  // The child order of the node's parent changed (the node moved).
  void markParentChanged(const SceneArrays& scene, std::int32_t slot);
  // Host recording, leaf requests and glass: subtree entries up to the root and the own entry.
  void stampSubtree(const SceneArrays& scene, std::int32_t slot);
  // A raised subtree counter in the node's own and declared entries and in the subtree entries
  // of the node and its ancestors (no bounds generation).
  void stampTriple(const SceneArrays& scene, std::int32_t slot);

  // The paint walk marks a node as a live drawable with the node's identity word.
  void setRetainedBoundary(std::int32_t slot, std::int32_t identity);
  bool isRetainedBoundary(const SceneArrays& scene, std::int32_t slot) const;

  double retainedGeneration() const { return retainedGeneration_; }
  double sceneRetainedGeneration() const { return sceneRetainedGeneration_; }
  std::int64_t boundsGeneration() const { return boundsGeneration_; }
  std::int64_t childOrderGeneration() const { return childOrderGeneration_; }
  double subtreeCounter() const { return subtreeCounter_; }

  // Per-node entries; 0 (or default stamps, -1 boundary) for a slot beyond the list.
  double retainedOf(std::int32_t slot) const { return at(retained_, slot, 0.0); }
  std::int64_t boundsOf(std::int32_t slot) const { return at(bounds_, slot, std::int64_t{0}); }
  std::int64_t childOrderOf(std::int32_t slot) const { return at(childOrder_, slot, std::int64_t{0}); }
  NodeStamps stampsOf(std::int32_t slot) const { return at(stamps_, slot, NodeStamps{}); }

  const std::vector<double>& retainedList() const { return retained_; }
  const std::vector<std::int64_t>& boundsList() const { return bounds_; }
  const std::vector<std::int64_t>& childOrderList() const { return childOrder_; }
  const std::vector<NodeStamps>& stampList() const { return stamps_; }

 private:
  void boundsAndSubtree(const SceneArrays& scene, std::int32_t slot);

  template <typename T>
  static T& grow(std::vector<T>& list, std::int32_t slot, T fill = T{}) {
    if (static_cast<std::size_t>(slot) >= list.size()) list.resize(static_cast<std::size_t>(slot) + 1, fill);
    return list[static_cast<std::size_t>(slot)];
  }
  template <typename T>
  static T at(const std::vector<T>& list, std::int32_t slot, T fallback) {
    return slot >= 0 && static_cast<std::size_t>(slot) < list.size() ? list[static_cast<std::size_t>(slot)] : fallback;
  }

  double retainedGeneration_ = 0;
  double sceneRetainedGeneration_ = 0;
  std::int64_t boundsGeneration_ = 0;
  std::int64_t childOrderGeneration_ = 0;
  double subtreeCounter_ = 0;
  std::vector<double> retained_;
  std::vector<std::int64_t> bounds_;
  std::vector<std::int64_t> childOrder_;
  std::vector<NodeStamps> stamps_;
  std::vector<std::int32_t> boundaries_;
};

}  // namespace tarvo::render::scene
