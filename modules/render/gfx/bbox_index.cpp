/*
 * Builds a packed R-tree from the bottom up and answers overlap queries by descending from the
 * root. All levels share one flat vector, and a parent names its children by first index and
 * count, so siblings must lie side by side.
 */
#include "bbox_index.h"

#include <algorithm>
#include <cmath>

namespace tarvo::gfx {

namespace {
constexpr size_t kFanout = 8;
}

BBoxIndex::BBoxIndex(const std::vector<Rect>& bounds) {
  std::vector<uint32_t> level;
  for (uint32_t i = 0; i < bounds.size(); ++i) {
    // Skipped rects leave no node, but the others keep their original index i.
    if (bounds[i].isEmpty()) continue;
    nodes_.push_back({bounds[i], i, 0});
    level.push_back(uint32_t(nodes_.size() - 1));
  }
  if (level.empty()) return;
  empty_ = false;
  // Sort-tile-recursive packing: slices by x centre, then runs by y centre.
  while (level.size() > 1) {
    // With 100 entries this gives 13 parents, 4 slices and 32 entries per slice.
    size_t parents = (level.size() + kFanout - 1) / kFanout;
    size_t slices = size_t(std::ceil(std::sqrt(double(parents))));
    size_t perSlice = slices * kFanout;
    std::sort(level.begin(), level.end(),
              [&](uint32_t a, uint32_t b) { return nodes_[a].bounds.centerX() < nodes_[b].bounds.centerX(); });
    for (size_t s = 0; s < level.size(); s += perSlice) {
      auto end = level.begin() + std::min(level.size(), s + perSlice);
      std::sort(level.begin() + s, end,
                [&](uint32_t a, uint32_t b) { return nodes_[a].bounds.centerY() < nodes_[b].bounds.centerY(); });
    }
    // Children of one parent must be contiguous: copy them into place.
    std::vector<uint32_t> next;
    for (size_t i = 0; i < level.size(); i += kFanout) {
      size_t n = std::min(kFanout, level.size() - i);
      uint32_t first = uint32_t(nodes_.size());
      Rect b = nodes_[level[i]].bounds;
      for (size_t k = 0; k < n; ++k) {
        // Taken by value because push_back may move the vector before the join reads the bounds.
        Node copy = nodes_[level[i + k]];
        nodes_.push_back(copy);
        b.join(copy.bounds);
      }
      nodes_.push_back({b, first, uint32_t(n)});
      next.push_back(uint32_t(nodes_.size() - 1));
    }
    level = std::move(next);
  }
  // A single entry skips the loop, making the root itself a leaf.
  root_ = level[0];
}

void BBoxIndex::searchNode(uint32_t node, const Rect& query, std::vector<uint32_t>& out) const {
  const Node& n = nodes_[node];
  if (!n.bounds.intersects(query)) return;
  if (n.count == 0) {
    out.push_back(n.first);
    return;
  }
  for (uint32_t k = 0; k < n.count; ++k) searchNode(n.first + k, query, out);
}

std::vector<uint32_t> BBoxIndex::search(const Rect& query) const {
  std::vector<uint32_t> out;
  if (empty_) return out;
  searchNode(root_, query, out);
  // The tree visits entries in spatial order, so the promised ascending order has to be restored.
  std::sort(out.begin(), out.end());
  return out;
}

}  // namespace tarvo::gfx
