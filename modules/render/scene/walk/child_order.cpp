#include "scene/walk/child_order.h"

#include <algorithm>
#include <limits>

namespace tarvo::render::scene {
namespace {

// Sibling positions from the parent down to the node; empty for the parent itself or none.
std::vector<std::int32_t> treePath(const SceneArrays& scene, std::int32_t parent, std::int32_t slot) {
  std::vector<std::int32_t> path;
  if (slot < 0 || slot == parent) return path;
  for (std::int32_t at = slot; at >= 0 && at != parent;) {
    const std::int32_t up = scene.node(at).parent;
    std::int32_t position = 0;
    if (up >= 0) {
      for (std::int32_t sibling = scene.node(up).firstChild; sibling >= 0 && sibling != at;
           sibling = scene.node(sibling).nextSibling) {
        ++position;
      }
    }
    path.push_back(position);
    at = up;
  }
  std::reverse(path.begin(), path.end());
  return path;
}

}  // namespace

bool nodeLaneAnimated(const SceneArrays& scene, const std::vector<LaneRecord>* lanes, std::int32_t slot) {
  if (slot < 0 || !scene.installed() || lanes == nullptr || static_cast<std::size_t>(slot) >= lanes->size()) {
    return false;
  }
  const LaneRecord& record = (*lanes)[static_cast<std::size_t>(slot)];
  const TreeRecord& node = scene.node(slot);
  return record.count > 0 && record.identity == node.identity && (node.flags & order_flag::kLaneCandidate) != 0;
}

std::vector<std::int32_t> ChildOrderCache::candidatesOf(const ChildOrderContext& context, std::int32_t parent) {
  const SceneArrays& scene = context.scene;
  std::vector<std::int32_t> list;
  for (std::int32_t child = scene.node(parent).firstChild; child >= 0; child = scene.node(child).nextSibling) {
    if ((scene.node(child).flags & order_flag::kExcludedChild) == 0) list.push_back(child);
  }
  if ((scene.node(parent).flags & order_flag::kScriptOrder) == 0) return list;

  // The script writes into a buffer of ours, so a nested walk that rebuilds this same entry
  // meanwhile cannot pull the list from under it.
  std::int32_t answer = context.imports.walkChildOrder(parent, list.data(), static_cast<std::int32_t>(list.size()));
  if (answer > static_cast<std::int32_t>(list.size())) {
    list.resize(static_cast<std::size_t>(answer));
    answer = context.imports.walkChildOrder(parent, list.data(), answer);
  }
  // A second answer larger still cannot have been written: keep what the buffer holds.
  list.resize(static_cast<std::size_t>(std::clamp<std::int32_t>(answer, 0, static_cast<std::int32_t>(list.size()))));

  // The script's slots may be deeper descendants: each goes where its tree path puts it.
  std::vector<std::pair<std::vector<std::int32_t>, std::int32_t>> keyed;
  keyed.reserve(list.size());
  for (std::int32_t slot : list) keyed.emplace_back(treePath(scene, parent, slot), slot);
  stableOrder(keyed, [](const auto& a, const auto& b) { return a.first < b.first; });
  for (std::size_t i = 0; i < keyed.size(); ++i) list[i] = keyed[i].second;
  return list;
}

void ChildOrderCache::append(const ChildOrderContext& context, std::int32_t p) {
  const SceneArrays& scene = context.scene;
  const TreeRecord& parent = scene.node(p);
  const std::int64_t stamp = context.stamps.childOrderOf(p);
  bool reorder = false;
  {
    const auto found = entries_.find(p);
    const bool stale = found == entries_.end() || found->second.identity != parent.identity ||
                       found->second.stamp != stamp || found->second.flags != parent.flags;
    if (stale) {
      if (context.census != nullptr) context.census[0] += 1;
      const std::int32_t identity = parent.identity;
      const std::uint32_t flags = parent.flags;
      std::vector<std::int32_t> candidates = candidatesOf(context, p);
      // The script call may have run anything: find the entry again.
      Entry& entry = entries_[p];
      entry.identity = identity;
      entry.stamp = stamp;
      entry.flags = flags;
      entry.candidates = std::move(candidates);
      entry.zWatch.clear();
      for (std::int32_t slot : entry.candidates) {
        if (slot >= 0 &&
            ((scene.node(slot).flags & order_flag::kZWatched) != 0 || nodeLaneAnimated(scene, context.lanes, slot))) {
          entry.zWatch.push_back(slot);
        }
      }
      entry.zValues.assign(entry.zWatch.size(), std::numeric_limits<double>::quiet_NaN());
      reorder = true;
    }
  }
  Entry& entry = entries_[p];
  for (std::size_t i = 0; i < entry.zWatch.size(); ++i) {
    const double z = scene.geometryOf(entry.zWatch[i])[geometry::kZ];
    // NaN never equals, so the first read after a rebuild always counts as a change.
    if (!(z == entry.zValues[i])) reorder = true;
    entry.zValues[i] = z;
  }
  if (reorder) {
    entry.ordered = entry.candidates;
    const auto zOf = [&](std::int32_t slot) {
      return slot < 0 ? std::numeric_limits<double>::quiet_NaN() : scene.geometryOf(slot)[geometry::kZ];
    };
    stableOrder(entry.ordered, [&](std::int32_t a, std::int32_t b) { return zOf(a) < zOf(b); });
  }
  list_.insert(list_.end(), entry.ordered.begin(), entry.ordered.end());
}

}  // namespace tarvo::render::scene
