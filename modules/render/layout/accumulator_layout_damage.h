// The frame layout pass's damage on the module's accumulators and layout damage: bucket 0 of
// the surface's accumulator, the shared layout damage generation, stamps and rows.
#pragma once

#include <cstdint>
#include <functional>
#include <utility>

#include "layout/layout_services.h"
#include "scene/damage/damage_registry.h"
#include "scene/damage/damage_scope.h"
#include "scene/damage/layout_damage.h"

namespace tarvo::render::layout {

class AccumulatorLayoutDamage final : public LayoutPassDamage {
 public:
  // scope: what the damage logic reads, asked for at each use (the imports are set at start-up).
  AccumulatorLayoutDamage(scene::DamageRegistry& registry, scene::LayoutDamage& layoutDamage,
                          std::function<scene::DamageScope()> scope)
      : registry_(registry), layoutDamage_(layoutDamage), scope_(std::move(scope)) {}

  bool wholeSurfaceDamaged(std::int32_t accumulator) override;
  void clearRows() override { layoutDamage_.clearRows(); }
  void advanceGeneration() override { layoutDamage_.advanceGeneration(); }
  void stamp(std::int32_t node) override { layoutDamage_.stamp(node); }
  bool damageRect(std::int32_t node) override { return layoutDamage_.rect(scope_(), node, false) != 0; }
  void appendWholeSurfaceRow(double key) override { layoutDamage_.appendWholeSurfaceRow(key); }
  void addRows(std::int32_t accumulator) override;

 private:
  scene::DamageRegistry& registry_;
  scene::LayoutDamage& layoutDamage_;
  std::function<scene::DamageScope()> scope_;
};

}  // namespace tarvo::render::layout
