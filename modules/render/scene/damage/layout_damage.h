// Damage of nodes that layout moved or resized: each listed node's paint extent, widened to
// the nearest ancestor whose transform is more than a translation, skipped when an ancestor
// was already damaged in the same generation, and the whole surface where it cannot be bounded.
#pragma once

#include <array>
#include <cstdint>
#include <vector>

#include "scene/damage/damage_registry.h"
#include "scene/damage/damage_scope.h"

namespace tarvo::render::scene {

// An ingress row: phase 0, key, flag 0, left, top, right, bottom.
using LayoutDamageRow = std::array<double, kIngressRowDoubles>;

namespace layout_damage_mode {
constexpr std::int32_t kKeepGeneration = 1, kStampFirst = 2;
}

class LayoutDamage {
 public:
  // The slot list the script fills: exactly n entries, new ones 0.
  std::int32_t* resizeSlots(std::int32_t n);
  // 0 when the damage of the first n listed slots was added to the accumulator, 1 when a
  // slot's damage could not be bounded (then nothing is added).
  std::int32_t apply(const DamageScope& scope, DamageRegistry& registry, std::int32_t accumulator, std::int32_t n,
                     std::int32_t mode);
  // Appends the row of one node (none when an ancestor covers it); 0 on failure.
  std::int32_t rect(const DamageScope& scope, std::int32_t slot, bool strict);

  // Shared with the frame layout pass, which stamps and advances them by the same rules.
  std::int32_t generation() const { return generation_; }
  void advanceGeneration();
  void stamp(std::int32_t slot);
  std::int32_t stampOf(std::int32_t slot) const;  // 0 for a slot beyond the list
  void clearRows() { rows_.clear(); }
  // The frame layout pass's row for a node whose damage could not be bounded after the commit.
  void appendWholeSurfaceRow(double key) {
    const DamageRect whole = DamageRect::whole();
    rows_.push_back({0, key, 0, whole.left, whole.top, whole.right, whole.bottom});
  }
  const std::vector<LayoutDamageRow>& rows() const { return rows_; }
  // For a generation that must wrap (tests of the wrap).
  void setGeneration(std::int32_t value) { generation_ = value; }

 private:
  void appendRow(const SceneArrays& scene, std::int32_t named, const DamageRect& rect);
  // Stamped with the current generation: an ancestor damaged in this generation covers the node.
  bool stamped(std::int32_t slot) const;
  bool covered(bool cleanHere, std::int32_t slot) const { return cleanHere && stamped(slot); }

  std::vector<std::int32_t> slots_;
  std::int32_t generation_ = 0;
  std::vector<std::int32_t> stamps_;
  std::vector<LayoutDamageRow> rows_;
};

}  // namespace tarvo::render::scene
