// What the extent queries ask of the paint walk's retention, the classic layout transitions
// and the damage outsets. Those keep their own per-slot records; until a module part registers
// one, no node is retained natively, no classic layout record is active and no outset record
// is on, which is what NoExtentSources answers.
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

class NoExtentSources final : public ExtentSources {
 public:
  bool nativelyRetained(std::int32_t) const override { return false; }
  bool classicLayoutActive(std::int32_t, std::int32_t) const override { return false; }
  bool outsetRecordWithSpill(std::int32_t) const override { return false; }
  void damageOutsets(std::int32_t, double, double, double out[4]) const override {
    out[0] = out[1] = out[2] = out[3] = 0;
  }
};

}  // namespace tarvo::render::scene
