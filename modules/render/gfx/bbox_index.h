#pragma once

#include "geometry.h"

#include <cstdint>
#include <vector>

namespace tarvo::gfx {

// A bulk-loaded R-tree over the bounds of a recording's operations: playback asks which
// operations can touch the visible part.
class BBoxIndex {
 public:
  // bounds[i] is operation i's; empty rects are never found.
  explicit BBoxIndex(const std::vector<Rect>& bounds);
  // Indices of operations whose bounds intersect query, ascending.
  std::vector<uint32_t> search(const Rect& query) const;
  size_t approximateBytes() const { return nodes_.size() * sizeof(Node) + sizeof(*this); }

 private:
  struct Node {
    Rect bounds;
    uint32_t first;  // first child node, or operation index for a leaf entry
    uint32_t count;  // children; 0 for a leaf entry
  };
  void searchNode(uint32_t node, const Rect& query, std::vector<uint32_t>& out) const;
  std::vector<Node> nodes_;
  uint32_t root_ = 0;
  bool empty_ = true;
};

}  // namespace tarvo::gfx
