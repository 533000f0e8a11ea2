// The per-slot animated glass overrides that the animation runtime writes: while active and
// carrying the caller's key, they replace parts of a node's glass: its rectangle, its radius
// and what the glass renderer reads besides. key is the node identity the record was written
// for and flags its lane bits (bit k: code k is animated, its value in values[k]); x to radius
// mirror codes 4 to 8 for the glass code. This is the one layout: the renderer reads it as is.
#pragma once

#include <cstdint>
#include <vector>

namespace tarvo::render::anim {

// The animated glass codes, by what they override.
namespace glass_code {
constexpr int kInteraction = 0, kBodyOpacity = 1, kOperand2 = 2, kVibrancy = 3, kX = 4, kY = 5, kWidth = 6, kHeight = 7,
              kRadius = 8, kLayerOpacity = 9;
}
// Their lane bits.
namespace glass_override {
constexpr std::int32_t kInteraction = 1 << glass_code::kInteraction, kBodyOpacity = 1 << glass_code::kBodyOpacity,
                       kOperand2 = 1 << glass_code::kOperand2, kVibrancy = 1 << glass_code::kVibrancy;
constexpr std::int32_t kX = 0x10, kY = 0x20, kWidth = 0x40, kHeight = 0x80, kRadius = 0x100;
constexpr std::int32_t kLayerOpacity = 1 << glass_code::kLayerOpacity;
}

struct GlassAnimOverride {
  std::int32_t key = 0;
  std::int32_t flags = 0;  // 0 = inactive
  double x = 0, y = 0, width = 0, height = 0;
  double radius = 0;
  double values[10] = {};
};

class GlassAnimParams {
 public:
  // The active override of the slot carrying the key; null otherwise.
  const GlassAnimOverride* active(std::int32_t slot, double key) const {
    if (slot < 0 || static_cast<std::size_t>(slot) >= records_.size()) return nullptr;
    const GlassAnimOverride& record = records_[static_cast<std::size_t>(slot)];
    return record.flags != 0 && static_cast<double>(record.key) == key ? &record : nullptr;
  }
  // The slot's record when the table covers it; null otherwise (nothing grows).
  GlassAnimOverride* find(std::int32_t slot) {
    if (slot < 0 || static_cast<std::size_t>(slot) >= records_.size()) return nullptr;
    return &records_[static_cast<std::size_t>(slot)];
  }
  GlassAnimOverride& at(std::int32_t slot) {
    if (static_cast<std::size_t>(slot) >= records_.size()) records_.resize(static_cast<std::size_t>(slot) + 1);
    return records_[static_cast<std::size_t>(slot)];
  }

 private:
  std::vector<GlassAnimOverride> records_;
};

}  // namespace tarvo::render::anim
