// A settled host's damage: clipped through its clipping ancestors and the surface, added to the
// surface's accumulator and, when asked, reported to the script with the area it added.
#pragma once

#include <cstdint>

#include "scene/damage/damage_registry.h"
#include "scene/damage/damage_scope.h"

namespace tarvo::render::scene {

struct TraceContext {
  std::int32_t accumulator = 0;  // 0 = none
  double width = 0, height = 0;
  bool traceAll = false;
};

struct TraceRecord {
  double left = 0, top = 0, right = 0, bottom = 0;
  bool unbounded = false;  // the rect is the whole surface
  bool done = false;       // nothing more to add

  static constexpr TraceRecord emptyResult() { return {0, 0, 0, 0, false, true}; }
};

// The record is mapped in place; kind goes to the script unchanged.
void damageTrace(const DamageScope& scope, DamageRegistry& registry, const TraceContext& context, std::int32_t slot,
                 TraceRecord& record, std::int32_t kind);

// The area of a damage rect: +infinity for the whole surface, 0 when invalid.
double damageArea(const DamageRect& rect);

}  // namespace tarvo::render::scene
