/*
 * Walks the scene tree and appends what it meets to the caller's list as runs of doubles. collect
 * goes down a subtree and writes groups, switching to a chain for complex nodes; chain and
 * glassSignature climb from a node to the root and, at each parent, take in the siblings painted
 * before the path child. They share one child cache as a stack: append the children, read them by
 * index, truncate to the old length. After a false, the list may hold partial output.
 */
#include "scene/inspection/backdrop_lists.h"

#include <algorithm>

#include "scene/node_geometry.h"

namespace tarvo::render::scene {
namespace {

namespace g = geometry;

constexpr std::uint32_t kComplexPaintFlags = 0x22040400;
constexpr std::uint32_t kComplexTreeFlags = 0x60600001;
constexpr std::int32_t kAnswerReaches = 0xe;
constexpr std::size_t kChainLevelRoom = 123;
// One of the four bits in kComplexPaintFlags: the glass itself is refused for this bit alone, its
// ancestors for all four.
constexpr std::uint32_t kGlassOwnBlockingPaintFlags = 0x20000000;
constexpr std::int32_t kPlainContainerKind = 3, kHostContainerKind = 5;

// Grows the capacity by doubling until it holds `needed` values.
void makeRoom(std::vector<double>& list, std::size_t needed) {
  if (list.capacity() >= needed) return;
  // Starting at 1 matters, since doubling 0 would never end. A capacity of 6 asked for 13 goes to
  // 12, then 24.
  std::size_t capacity = std::max<std::size_t>(list.capacity(), 1);
  while (capacity < needed) capacity *= 2;
  list.reserve(capacity);
}

}  // namespace

void BackdropLists::nodeRecord(std::vector<double>& list, std::int32_t slot) const {
  const double* geometry = scene().geometryOf(slot);
  list.push_back(slot);
  list.push_back(geometry[g::kOwnStamp]);
  list.push_back(geometry[g::kGeometryStamp]);
  list.push_back(order_.stamps.stampsOf(slot).subtree);
}

bool BackdropLists::complex(std::int32_t slot) {
  const TreeRecord& node = scene().node(slot);
  return services_.hasFilterOperations(slot) || node.kind == 1 || node.kind == 2 || node.kind == 9 ||
         (node.paintFlags & kComplexPaintFlags) != 0 || (node.flags & kComplexTreeFlags) != 0;
}

bool BackdropLists::touches(std::int32_t slot, const double region[4]) {
  const TreeRecord& node = scene().node(slot);
  const double* geometry = scene().geometryOf(slot);
  const bool alternative = (node.flags & tree_flag::kAlternativeFrame) != 0;
  const double width = geometry[alternative ? g::kAltWidth : g::kWidth];
  const double height = geometry[alternative ? g::kAltHeight : g::kHeight];
  if ((services_.paintExtentAnswer(slot, width, height) & kAnswerReaches) != 0) return true;
  const NodeExtent extent = services_.plainExtent(slot, width, height);
  if (!extent.valid) return true;
  // The negated comparisons make a NaN edge count as an empty extent.
  if (!(extent.left < extent.right) || !(extent.top < extent.bottom)) return false;
  // A mapping that fails (a point at or behind the eye, or not finite) answers unbounded.
  const NodeRect mapped = rectToRoot(scene(), slot, false, extent.left, extent.top, extent.right, extent.bottom);
  if (mapped.unbounded || mapped.empty) return false;
  // One device pixel of slack on each side: scale 2 gives 0.5, so a region ending at 100 still
  // meets content starting at 100.4. The floor of 0.001 keeps a zero scale from dividing by zero.
  const double p = 1 / std::max(services_.deviceScale(), 0.001);
  return region[0] < mapped.right + p && region[2] > mapped.left - p && region[1] < mapped.bottom + p &&
         region[3] > mapped.top - p;
}

bool BackdropLists::collect(std::int32_t slot, const double region[4], std::vector<double>& list) {
  const bool touching = touches(slot, region);
  const std::size_t start = list.size();
  // Collects every child in paint order; false when one of them fails.
  const auto children = [&]() {
    const std::size_t base = cache_.list().size();
    cache_.append(order_, slot);
    const std::size_t end = cache_.list().size();
    for (std::size_t i = base; i < end; ++i) {
      if (!collect(cache_.list()[i], region, list)) {
        cache_.truncate(base);
        return false;
      }
    }
    cache_.truncate(base);
    return true;
  };

  if (complex(slot)) {
    // A complex node out of reach may still have children that reach the region. Their output
    // serves only as the test: if there is any, it is dropped and one chain for the whole node
    // replaces it.
    if (!touching) {
      if (!children()) return false;
      if (list.size() == start) return true;
      list.resize(start);
    }
    list.push_back(backdrop_marker::kChain);
    const std::size_t count = list.size();
    // Placeholder for the length, found again by index because the list may reallocate while chain
    // appends. With the count at index 7 and a final size of 20, it becomes 20 - 7 - 1 = 12.
    list.push_back(0);
    if (!chain(slot, list)) return false;
    list[count] = static_cast<double>(list.size() - count - 1);
    return true;
  }

  list.push_back(backdrop_marker::kGroupStart);
  services_.glassRecordLeaf(slot, list);
  // Measured after the leaf record, so a node out of reach keeps its group only when a child added
  // something.
  const std::size_t afterLeaf = list.size();
  if (!children()) return false;
  if (!touching && list.size() == afterLeaf) {
    list.resize(start);
  } else {
    list.push_back(backdrop_marker::kGroupEnd);
  }
  return true;
}

bool BackdropLists::chain(std::int32_t slot, std::vector<double>& list) {
  const SceneArrays& s = scene();
  if (slot < 0 || s.tree == nullptr || s.geometry == nullptr || s.paint == nullptr) return false;
  if (list.empty()) services_.startGlassGeneration();
  makeRoom(list, list.size() + 4);
  nodeRecord(list, slot);
  // With children 1, 2 and 3 under root 0, the chain of 2 holds the record of 2, then 0 with its
  // stamps, then the record of 1; 3 paints later and is left out.
  for (std::int32_t a = slot;;) {
    const std::int32_t h = s.node(a).parent;
    if (h < 0) return true;
    makeRoom(list, list.size() + kChainLevelRoom);
    list.push_back(h);
    // An ancestor gives its own stamp, not its subtree's: that subtree also holds the node itself
    // and the siblings painted after it.
    list.push_back(order_.stamps.stampsOf(h).own);
    services_.glassRecordStamp(h, list);
    const std::size_t base = cache_.list().size();
    cache_.append(order_, h);
    bool found = false;
    for (std::size_t i = base; i < cache_.list().size(); ++i) {
      const std::int32_t child = cache_.list()[i];
      if (child == a) {
        found = true;
        break;
      }
      nodeRecord(list, child);
    }
    cache_.truncate(base);
    if (!found) return false;
    a = h;
  }
}

bool BackdropLists::glassSignature(const WalkState* walk, std::int32_t slot, const double capture[4],
                                   std::vector<double>& signature) {
  const SceneArrays& s = scene();
  if (walk == nullptr || slot < 0 || s.tree == nullptr || s.geometry == nullptr || s.paint == nullptr) return false;
  // A walk that records draws its pixels later, over whatever lies there then.
  if (walk->recording != 0) return false;
  const std::int32_t flags = walk->activeFlags();
  if ((flags & kSignatureBlockingWalkFlags) != 0) return false;
  if (walk->clip != nullptr) {
    const CullRect& clip = *walk->clip;
    // The clip is not written into the signature, so it has to contain the whole capture: a clip
    // starting at 20 refuses a capture starting at 10.
    if (!(clip.left <= capture[0] && clip.top <= capture[1] && clip.right >= capture[2] && clip.bottom >= capture[3]))
      return false;
  }
  if ((s.node(slot).paintFlags & kGlassOwnBlockingPaintFlags) != 0) return false;

  signature.insert(signature.end(), {walk->recordOffsetX, walk->recordOffsetY, static_cast<double>(walk->portalSlot),
                                     walk->deviceScale, static_cast<double>(flags), static_cast<double>(walk->alpha),
                                     walk->extentClock, walk->appearance, static_cast<double>(walk->extentMode)});
  const double* geometry = s.geometryOf(slot);
  // Entries 56 to 60, five values; with entry 99 and the nine walk values, the fixed part is 15
  // long.
  signature.insert(signature.end(), geometry + 56, geometry + 61);
  signature.push_back(geometry[99]);
  if (!services_.glassPaintRecords(slot, signature)) return false;

  for (std::int32_t a = slot;;) {
    const std::int32_t h = s.node(a).parent;
    if (h < 0) return true;
    const TreeRecord& parent = s.node(h);
    const bool root = parent.parent < 0;
    if (!root && parent.kind != kPlainContainerKind && parent.kind != kHostContainerKind) return false;
    if (services_.hasLeaves(h) || (parent.paintFlags & kComplexPaintFlags) != 0 ||
        (parent.flags & kComplexTreeFlags) != 0)
      return false;
    services_.glassRecordLeaf(h, signature);
    const std::size_t base = cache_.list().size();
    cache_.append(order_, h);
    bool found = false;
    bool described = true;
    for (std::size_t i = base; i < cache_.list().size(); ++i) {
      const std::int32_t child = cache_.list()[i];
      if (child == a) {
        found = true;
        break;
      }
      // collect appends to the shared child list: index it, never hold a reference.
      if (!collect(child, capture, signature)) {
        described = false;
        break;
      }
    }
    // Each way out of the loop passes here, so the shared child list is back at its old length
    // before the result is judged.
    cache_.truncate(base);
    if (!found || !described) return false;
    a = h;
  }
}

}  // namespace tarvo::render::scene
