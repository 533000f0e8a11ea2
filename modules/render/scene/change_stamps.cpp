/*
 * Turns scene changes into rising counters and writes the new value into per-slot lists along the
 * parent chain, so a reader holding an older number can tell that something at or below a node
 * changed. A retained change also raises the bounds generation and the subtree counter, and the
 * child order methods go on into the retained path. Bounds entries stop at the nearest retained
 * boundary, while retained and subtree entries run up to the root.
 */
#include "scene/change_stamps.h"

namespace tarvo::render::scene {

void ChangeStamps::retainedChanged(const SceneArrays& scene, std::int32_t slot) {
  const double generation = ++retainedGeneration_;
  // Without a usable node the change counts for the scene as a whole: the generation still rises,
  // but no per-node entry moves.
  if (slot < 0 || !scene.installed()) {
    sceneRetainedGeneration_ = generation;
    return;
  }
  for (std::int32_t at = slot; at >= 0; at = scene.node(at).parent) grow(retained_, at) = generation;
  boundsAndSubtree(scene, slot);
}

void ChangeStamps::boundsChanged(const SceneArrays& scene, std::int32_t slot) {
  if (slot < 0 || !scene.installed()) return;
  boundsAndSubtree(scene, slot);
}

void ChangeStamps::boundsGenerationChanged(const SceneArrays& scene, std::int32_t slot) {
  if (slot < 0 || !scene.installed()) return;
  const std::int64_t bounds = ++boundsGeneration_;
  for (std::int32_t at = slot; at >= 0; at = scene.node(at).parent) {
    grow(bounds_, at) = bounds;
    // The boundary is stamped before the walk stops. For parents 5, 3, 0 with 3 marked, 5 and 3
    // get the new value and 0 keeps its old one.
    if (isRetainedBoundary(scene, at)) break;
  }
}

void ChangeStamps::childOrderChanged(const SceneArrays& scene, std::int32_t slot) {
  if (slot < 0 || !scene.installed()) return;
  grow(childOrder_, slot) = ++childOrderGeneration_;
  retainedChanged(scene, slot);
}

void ChangeStamps::markParentChanged(const SceneArrays& scene, std::int32_t slot) {
  if (slot < 0 || !scene.installed()) return;
  const std::int32_t parent = scene.node(slot).parent;
  if (parent < 0) return;
  grow(childOrder_, parent) = ++childOrderGeneration_;
  retainedChanged(scene, parent);
}

void ChangeStamps::stampSubtree(const SceneArrays& scene, std::int32_t slot) {
  if (slot < 0 || !scene.installed()) return;
  const double counter = ++subtreeCounter_;
  for (std::int32_t at = slot; at >= 0; at = scene.node(at).parent) grow(stamps_, at).subtree = counter;
  grow(stamps_, slot).own = counter;
}

void ChangeStamps::setRetainedBoundary(std::int32_t slot, std::int32_t identity) {
  // Slots added by growth are filled with -1, because 0 would match a node whose identity is 0.
  if (slot >= 0) grow(boundaries_, slot, std::int32_t{-1}) = identity;
}

bool ChangeStamps::isRetainedBoundary(const SceneArrays& scene, std::int32_t slot) const {
  // A mark counts only while the slot still holds the identity it was set with, so a slot reused
  // under another identity drops its mark without being cleared.
  return slot >= 0 && static_cast<std::size_t>(slot) < boundaries_.size() &&
         boundaries_[static_cast<std::size_t>(slot)] == scene.node(slot).identity;
}

void ChangeStamps::boundsAndSubtree(const SceneArrays& scene, std::int32_t slot) {
  // A change inside a live drawable stops at it: the drawable re-enters the walk for its content.
  const std::int64_t bounds = ++boundsGeneration_;
  for (std::int32_t at = slot; at >= 0; at = scene.node(at).parent) {
    grow(bounds_, at) = bounds;
    if (isRetainedBoundary(scene, at)) break;
  }
  stampTriple(scene, slot);
}

void ChangeStamps::stampTriple(const SceneArrays& scene, std::int32_t slot) {
  if (slot < 0 || !scene.installed()) return;
  const double counter = ++subtreeCounter_;
  for (std::int32_t at = slot; at >= 0; at = scene.node(at).parent) grow(stamps_, at).subtree = counter;
  // Taken after the loop, since growing the list for a parent with a higher slot could move the
  // storage and leave an earlier reference dangling.
  NodeStamps& own = grow(stamps_, slot);
  own.own = counter;
  own.declared = counter;
}

}  // namespace tarvo::render::scene
