/*
 * Turns a list of moved or resized slots into ingress rows and hands them to the registry. The
 * script fills the array from resizeSlots, then apply calls rect for each slot; rect climbs the
 * ancestors and leaves at most one row, and apply passes the rows on once no slot has failed.
 * Generation stamps persist between calls and let a damaged ancestor stand in for the nodes below
 * it.
 */
#include "scene/damage/layout_damage.h"

#include <algorithm>

#include "scene/node_geometry.h"

namespace tarvo::render::scene {
namespace {

constexpr std::uint32_t kPositionRoot = 0x1, kPaintsOutside = 0x4, kTransformGroup = 0x100;
constexpr std::uint32_t kUnboundedChildren = 0x400, kKeyBoundary = 0x1000000, kWholeSurface = 0x2000000;
constexpr std::uint32_t kPortal = 0x20000000;
constexpr int kContentZoom = 67;

// A transform group counts when it paints outside or when an operation's first value is not 1.
// Operations take four doubles each, so a count of 2 tests offsets 0 and 4; a group with no
// operations is still a translation.
bool moreThanTranslation(const SceneArrays& scene, std::int32_t slot) {
  const double* geo = scene.geometryOf(slot);
  if (geo[kContentZoom] != 0) return true;
  const TreeRecord& record = scene.node(slot);
  if (!(record.flags & kTransformGroup)) return false;
  if (record.flags & kPaintsOutside) return true;
  for (std::int32_t i = 0; i < record.operationCount; ++i)
    if (geo[geometry::kOperations + 4 * i] != 1) return true;
  return false;
}

bool below(const SceneArrays& scene, std::int32_t slot, std::int32_t ancestor) {
  for (std::int32_t at = scene.node(slot).parent; at >= 0; at = scene.node(at).parent)
    if (at == ancestor) return true;
  return false;
}

// The identity of the nearest keyed ancestor above the named node, or 0.
double rowKey(const SceneArrays& scene, std::int32_t named) {
  for (std::int32_t at = scene.node(named).parent; at >= 0; at = scene.node(at).parent) {
    const TreeRecord& record = scene.node(at);
    // Tested before the position root, so a root that is also a key boundary yields its identity.
    if (record.flags & kKeyBoundary) return record.identity;
    if (record.flags & kPositionRoot) return 0;
  }
  return 0;
}

}  // namespace

std::int32_t* LayoutDamage::resizeSlots(std::int32_t n) {
  slots_.resize(static_cast<std::size_t>(std::max(n, 0)), 0);
  return slots_.data();
}

void LayoutDamage::advanceGeneration() {
  // Adding as unsigned avoids signed overflow. Going from -1 to 0 clears the stamps and restarts
  // at 1, because 0 marks an unstamped slot and old stamps could match reused numbers.
  generation_ = static_cast<std::int32_t>(static_cast<std::uint32_t>(generation_) + 1u);
  if (generation_ == 0) {
    std::fill(stamps_.begin(), stamps_.end(), 0);
    generation_ = 1;
  }
}

void LayoutDamage::stamp(std::int32_t slot) {
  if (slot < 0) return;
  if (static_cast<std::size_t>(slot) >= stamps_.size()) stamps_.resize(static_cast<std::size_t>(slot) + 1, 0);
  stamps_[static_cast<std::size_t>(slot)] = generation_;
}

bool LayoutDamage::stamped(std::int32_t slot) const {
  // A slot beyond the list has no stamp, which no generation equals.
  return slot >= 0 && static_cast<std::size_t>(slot) < stamps_.size() &&
         stamps_[static_cast<std::size_t>(slot)] == generation_;
}

std::int32_t LayoutDamage::stampOf(std::int32_t slot) const {
  return slot >= 0 && static_cast<std::size_t>(slot) < stamps_.size() ? stamps_[static_cast<std::size_t>(slot)] : 0;
}

void LayoutDamage::appendRow(const SceneArrays& scene, std::int32_t named, const DamageRect& rect) {
  rows_.push_back({0, rowKey(scene, named), 0, rect.left, rect.top, rect.right, rect.bottom});
}

std::int32_t LayoutDamage::apply(const DamageScope& scope, DamageRegistry& registry, std::int32_t accumulator,
                                 std::int32_t n, std::int32_t mode) {
  // With kKeepGeneration, stamps set before this call go on covering the nodes below them.
  if (mode != layout_damage_mode::kKeepGeneration) advanceGeneration();
  rows_.clear();
  // Only listed slots count; a count beyond the list is cut to it.
  const std::size_t count = std::min(static_cast<std::size_t>(std::max(n, 0)), slots_.size());
  bool failed = false;
  if (mode == layout_damage_mode::kStampFirst && count > 0) {
    // Stamping everything first makes list order irrelevant. For child 7 listed before its parent
    // 3, slot 7 can be covered by 3 here; in the other branch 3 is not yet stamped when 7 is
    // measured, so both get rows.
    for (std::size_t i = 0; i < count; ++i) stamp(slots_[i]);
    for (std::size_t i = 0; i < count; ++i)
      if (slots_[i] >= 0 && rect(scope, slots_[i], true) == 0) failed = true;
  } else {
    for (std::size_t i = 0; i < count; ++i) {
      const std::int32_t slot = slots_[i];
      if (slot < 0) continue;
      if (rect(scope, slot, true) == 0) failed = true;
      stamp(slot);
    }
  }
  if (failed) {
    rows_.clear();
    return 1;
  }
  for (const LayoutDamageRow& row : rows_) {
    const DamageRect r = DamageRect::of(row[3], row[4], row[5], row[6]);
    // A row under a key boundary goes to glass content with that key; key 0 means none was found,
    // and the row goes to bucket 0.
    if (row[1] != 0) registry.glassContent(accumulator, row[1], false, r);
    else registry.add(accumulator, 0, r);
  }
  return 0;
}

// Returning 1 does not imply a row: the node may be covered or have an inverted extent. A position
// root above the node fails the strict form, while the other form stops climbing there and
// measures.
std::int32_t LayoutDamage::rect(const DamageScope& scope, std::int32_t slot, bool strict) {
  const SceneArrays& scene = scope.scene;
  // Without scene arrays no node's damage can be bounded.
  if (!scene.installed()) return 0;
  std::int32_t damageNode = slot;
  bool clean = true;
  bool measure = false;
  for (std::int32_t d = scene.node(slot).parent; d >= 0; d = scene.node(d).parent) {
    const TreeRecord& record = scene.node(d);
    if (record.flags & kPositionRoot) {
      if (strict) return 0;
      if (scene.node(damageNode).flags & (kPositionRoot | kUnboundedChildren)) return 0;
      measure = true;
      break;
    }
    if (record.flags & (kUnboundedChildren | kWholeSurface)) {
      appendRow(scene, slot, DamageRect::whole());
      return 1;
    }
    if (strict && scope.services.classicLayoutActive(d, record.identity)) {
      appendRow(scene, slot, DamageRect::whole());
      return 1;
    }
    // A boundary's own stamp cannot cover nodes inside it: their rows carry its identity as key,
    // while its own row takes the key found above it.
    const bool cleanHere = clean && !(record.flags & kKeyBoundary);
    if (moreThanTranslation(scene, d)) {
      if (covered(cleanHere, d)) return 1;
      // The climb goes on, so the outermost such ancestor ends up being measured. Its own stamp
      // may still cover the node, but stamps above it no longer do.
      damageNode = d;
      clean = false;
    } else {
      if (covered(cleanHere, d)) return 1;
      clean = cleanHere;
    }
  }

  if (!measure) {
    if (scene.node(damageNode).flags & (kPositionRoot | kUnboundedChildren)) return 0;
    if (strict) {
      std::vector<std::int32_t>& ended = scope.frame.endedPortals();
      // Prunes the frame's own list, dropping portals whose node is gone or has neither flag now.
      ended.erase(std::remove_if(ended.begin(), ended.end(),
                                 [&scene](std::int32_t portal) {
                                   const TreeRecord& r = scene.node(portal);
                                   return r.identity < 0 || !(r.flags & (kPositionRoot | kPortal));
                                 }),
                  ended.end());
      std::uint32_t bits = 0;
      for (const std::int32_t portal : ended)
        if (portal == damageNode || below(scene, portal, damageNode))
          bits |= scene.node(portal).flags & (kPositionRoot | kPortal);
      // The position root bit is tested first, so one such portal at or below damageNode fails the
      // call even if another would give a whole-surface row.
      if (bits & kPositionRoot) return 0;
      if (bits & kPortal) {
        appendRow(scene, damageNode, DamageRect::whole());
        return 1;
      }
    }
  }

  double x = 0, y = 0;
  origin(scene, damageNode, false, x, y);
  const double* geo = scene.geometryOf(damageNode);
  const PaintExtent extent =
      scope.services.paintExtent(damageNode, x, y, geo[geometry::kWidth], geo[geometry::kHeight]);
  // An inverted extent, such as left 20 and right 10, adds nothing yet succeeds; an invalid one
  // becomes the whole surface below.
  if (extent.valid && (extent.left > extent.right || extent.top > extent.bottom)) return 1;
  appendRow(scope.scene, damageNode,
            extent.valid ? DamageRect::of(extent.left, extent.top, extent.right, extent.bottom) : DamageRect::whole());
  return 1;
}

}  // namespace tarvo::render::scene
