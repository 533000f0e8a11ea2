// The paint order of a node's children (tree order or the script's, then stably by z), kept per
// parent and rebuilt only when the parent's child-order stamp, identity or flags change; the z of
// children that may move is re-read on every call.
#pragma once

#include <cstddef>
#include <cstdint>
#include <unordered_map>
#include <vector>

#include "scene/change_stamps.h"
#include "scene/scene_arrays.h"
#include "scene/script_imports.h"

namespace tarvo::render::scene {

namespace order_flag {
constexpr std::uint32_t kZWatched = 0x80;
constexpr std::uint32_t kLaneCandidate = 0x40;
constexpr std::uint32_t kExcludedChild = 0x200000;
constexpr std::uint32_t kScriptOrder = 0x400000;
}  // namespace order_flag

// One per-node lane record of the animation runtime: the node identity its lanes were bound
// for and how many of them are live.
struct LaneRecord {
  std::int32_t identity = -1;
  std::int32_t count = 0;
};

struct ChildOrderContext {
  const SceneArrays& scene;
  const ChangeStamps& stamps;
  ScriptImports& imports;
  // The animation runtime's per-node lane records; none without an animation runtime.
  const std::vector<LaneRecord>* lanes = nullptr;
  // The running walk's census when it collects one (slot 0 counts rebuilds), else none.
  double* census = nullptr;
};

// 1 when the node has live animation lanes for its identity and may therefore move in z.
bool nodeLaneAnimated(const SceneArrays& scene, const std::vector<LaneRecord>* lanes, std::int32_t slot);

class ChildOrderCache {
 public:
  // Appends the node's children in paint order to the child list.
  void append(const ChildOrderContext& context, std::int32_t slot);

  // The stack shared by nested walks: callers take the range they added and truncate back.
  const std::vector<std::int32_t>& list() const { return list_; }
  void truncate(std::size_t size) { list_.resize(size); }

  void erase(std::int32_t slot) { entries_.erase(slot); }
  bool has(std::int32_t slot) const { return entries_.count(slot) != 0; }

 private:
  struct Entry {
    std::int32_t identity = -1;
    std::int64_t stamp = 0;
    std::uint32_t flags = 0;
    std::vector<std::int32_t> candidates;
    std::vector<std::int32_t> ordered;
    std::vector<std::int32_t> zWatch;
    std::vector<double> zValues;
  };

  std::vector<std::int32_t> candidatesOf(const ChildOrderContext& context, std::int32_t parent);

  std::unordered_map<std::int32_t, Entry> entries_;
  std::vector<std::int32_t> list_;
};

// Stable sorts that only ever ask less(b, a) before moving b ahead of a, so a comparison that is
// false for NaN keys still leaves a well-defined, stable order. Insertion up to 128 entries,
// merging with a scratch buffer beyond that.
template <typename T, typename Less>
void stableOrder(std::vector<T>& items, Less less) {
  const std::size_t n = items.size();
  if (n <= 128) {
    for (std::size_t i = 1; i < n; ++i) {
      T item = items[i];
      std::size_t j = i;
      while (j > 0 && less(item, items[j - 1])) {
        items[j] = items[j - 1];
        --j;
      }
      items[j] = item;
    }
    return;
  }
  std::vector<T> scratch(n);
  for (std::size_t width = 1; width < n; width *= 2) {
    for (std::size_t lo = 0; lo < n; lo += 2 * width) {
      const std::size_t mid = lo + width < n ? lo + width : n;
      const std::size_t hi = lo + 2 * width < n ? lo + 2 * width : n;
      std::size_t a = lo, b = mid, out = lo;
      while (a < mid && b < hi) scratch[out++] = less(items[b], items[a]) ? items[b++] : items[a++];
      while (a < mid) scratch[out++] = items[a++];
      while (b < hi) scratch[out++] = items[b++];
    }
    items.swap(scratch);
  }
}

}  // namespace tarvo::render::scene
