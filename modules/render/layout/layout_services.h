// What layout asks of subsystems that live elsewhere in the module: the damage accumulators
// with layout damage, and the animation programs and entries. Each is a narrow interface so
// the layout code builds and is tested before, and independently of, those subsystems.
#pragma once

#include <cstdint>

namespace tarvo::render::layout {

// The frame layout pass's view of the damage accumulators and of layout damage.
class LayoutPassDamage {
 public:
  virtual ~LayoutPassDamage() = default;
  // Reads bucket 0 of the accumulator: true when the read is valid and the whole surface is
  // already damaged (left and top are -infinity).
  virtual bool wholeSurfaceDamaged(std::int32_t accumulator) = 0;
  virtual void clearRows() = 0;
  // The layout damage generation: advanced (with its wrap rule) and stamped on nodes.
  virtual void advanceGeneration() = 0;
  virtual void stamp(std::int32_t node) = 0;
  // Appends the node's layout damage row (not strict); false when it gives up.
  virtual bool damageRect(std::int32_t node) = 0;
  virtual void appendWholeSurfaceRow(double key) = 0;
  // Adds every row to bucket 0: key 0 as plain damage, otherwise as glass content damage.
  virtual void addRows(std::int32_t accumulator) = 0;
};

// The animation programs and entries layout reads.
class LayoutAnimation {
 public:
  virtual ~LayoutAnimation() = default;
  // 0 for an index out of range or a program that is not live.
  virtual double programSerial(std::int32_t program) = 0;
  virtual std::int32_t entryCount() = 0;
  virtual std::int32_t entrySurface(std::int32_t entry) = 0;
};

// Until the animation graph is part of the module: no live programs, no entries.
class NoLayoutAnimation final : public LayoutAnimation {
 public:
  double programSerial(std::int32_t) override { return 0; }
  std::int32_t entryCount() override { return 0; }
  std::int32_t entrySurface(std::int32_t) override { return -1; }
};

}  // namespace tarvo::render::layout
