/*
 * Keeps a sparse tag per node, finds the root of a tagged region and lists the valued nodes below
 * it. collect() runs rootSearch() first and then walks from the root it found; both skip an
 * excluded node with its whole subtree. The progress lanes share no state with the tags.
 */
#include "scene/shared_values.h"

namespace tarvo::render::scene {

// An all-zero tag is erased, so tagOf() answers null for it just as for a node never tagged.
void SharedValues::set(std::int32_t node, std::int32_t kind, std::int32_t value, std::int32_t excluded) {
  if (kind == 0 && value == 0 && excluded == 0) {
    tags_.erase(node);
    return;
  }
  tags_[node] = SharedTag{kind, value, static_cast<std::uint8_t>(excluded != 0 ? 1 : 0)};
}

void SharedValues::reset() {
  tags_.clear();
  result_.clear();
}

const SharedTag* SharedValues::tagOf(std::int32_t node) const {
  const auto found = tags_.find(node);
  return found == tags_.end() ? nullptr : &found->second;
}

// With mode false a kind 2 node ends the descent at once; with mode true a tagged descendant
// replaces its tagged ancestor.
std::int32_t SharedValues::rootSearch(const SceneArrays& scene, std::int32_t node, bool mode) const {
  if (node < 0) return -1;
  const SharedTag* tag = tagOf(node);
  if (tag && tag->excluded) return -1;
  if (!mode && tag && tag->kind == 2) return node;
  // The last qualifying node in pre-order.
  std::int32_t found = mode && tag && tag->kind != 0 ? node : -1;
  for (std::int32_t child = scene.node(node).firstChild; child >= 0; child = scene.node(child).nextSibling) {
    const std::int32_t inChild = rootSearch(scene, child, mode);
    if (inChild >= 0) found = inChild;
  }
  return found;
}

// Without a root the list is just {-1}. Pair order follows the hash map and is unspecified.
std::int32_t SharedValues::collect(const SceneArrays& scene, std::int32_t node, bool mode) {
  const std::int32_t root = scene.installed() ? rootSearch(scene, node, mode) : -1;
  result_.assign(1, root);
  if (root >= 0) {
    std::unordered_map<std::int32_t, std::int32_t> nodeOfValue;
    std::vector<std::int32_t> pending{root};
    while (!pending.empty()) {
      const std::int32_t at = pending.back();
      pending.pop_back();
      const SharedTag* tag = tagOf(at);
      if (tag && tag->excluded) continue;
      // A later node in pre-order takes over a value: nodes 3 and 5 both holding 7 yield only (5,
      // 7).
      if (tag && tag->value != 0) nodeOfValue[tag->value] = at;
      // Children pushed in reverse so they are visited first to last.
      std::vector<std::int32_t> children;
      for (std::int32_t c = scene.node(at).firstChild; c >= 0; c = scene.node(c).nextSibling) children.push_back(c);
      for (auto it = children.rbegin(); it != children.rend(); ++it) pending.push_back(*it);
    }
    for (const auto& [value, at] : nodeOfValue) {
      result_.push_back(at);
      result_.push_back(value);
    }
  }
  return static_cast<std::int32_t>(result_.size());
}

// t is not clamped: start 10 and end 20 give 12.5 at t = 0.25 and 25 at t = 1.5.
void SharedValues::progress(double t) {
  for (int lane = 0; lane < 5; ++lane)
    progress_[10 + lane] = progress_[lane] + t * (progress_[5 + lane] - progress_[lane]);
}

}  // namespace tarvo::render::scene
