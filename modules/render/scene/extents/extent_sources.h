// What the extent queries ask of the paint walk's retention, the classic layout transitions
// and the damage outsets, which keep their own per-slot records. The module supplies one
// implementation; tests supply their own.
#pragma once

#include <cstdint>

namespace tarvo::render::scene {

class ExtentSources {
 public:
  virtual ~ExtentSources() = default;
  // The node is registered for native retention by the paint walk.
  virtual bool nativelyRetained(std::int32_t slot) const = 0;
  // The node's classic layout record is active for this identity.
  virtual bool classicLayoutActive(std::int32_t slot, std::int32_t identity) const = 0;
  // The node's damage outset record is on and has a glass spill base that is not negative.
  virtual bool outsetRecordWithSpill(std::int32_t slot) const = 0;
  // The node's damage outsets (left, top, right, bottom) for a rectangle of this size.
  virtual void damageOutsets(std::int32_t slot, double width, double height, double out[4]) const = 0;
};

}  // namespace tarvo::render::scene
