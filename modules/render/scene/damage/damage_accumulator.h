// One frame surface's damage: pending buckets, the painted units of the open and of the last
// closed pass, keyed glass damage, and the pass that decides between painting nothing, a
// clipped region or everything.
#pragma once

#include <cstdint>
#include <vector>

#include "scene/damage/damage_rect.h"

namespace tarvo::render::scene {

struct GlassDamageEntry {
  double key = 0;
  std::uint8_t flag = 0;
  DamageRect rect;
};

namespace pass_reason {
constexpr std::int32_t kPartial = 0, kUnknown = 1, kWhole = 2, kOutside = 3, kNoArea = 4, kOverThreshold = 5;
}

struct DamageAccumulator {
  DamageRect bucket0, bucket1, bucket2;
  DamageRect paintedUnion;  // bucket 4
  std::vector<DamageRect> painted;
  std::vector<DamageRect> previousPainted;
  std::uint8_t paintedFinite = 1;
  std::uint8_t previousPaintedFinite = 1;
  std::vector<GlassDamageEntry> glass;
  std::uint8_t glassTouched = 0;
  std::uint8_t unknown = 0;
  std::uint8_t forceFull = 0;
  DamageRect snapshot0, snapshot1;
  std::vector<GlassDamageEntry> previousGlass;
  DamageRect bucket6;  // damage of the last closed pass, with what arrived while it was open
  DamageRect bucket7;  // paint clip of the last closed pass
  DamageRect bucket5;  // painted union of the last closed pass
  DamageRect bucket8;  // damage of the open pass
  DamageRect bucket9;  // paint clip of the open pass
  std::int32_t reason = pass_reason::kUnknown;
  double area = 0;
  double fraction = 0;
  std::uint8_t grown = 0;
};

// The surface a pass is opened for.
struct PassSurface {
  double width = 0, height = 0, scale = 1, threshold = 1;
  bool force = false;
};

// The eight doubles of the out block.
using DamageOut = double[8];

// Limits of the growable lists: 2^32 over the element size of the interface format.
constexpr std::size_t kPaintedLimit = 107374182;
constexpr std::size_t kGlassDamageLimit = 76695844;

// Merges the rect into a bucket (0, 1, 2, 5 to 9) or appends a painted unit (4); any other
// bucket is fatal.
void addDamage(DamageAccumulator& accumulator, std::int32_t bucket, const DamageRect& rect);
void appendPainted(DamageAccumulator& accumulator, const DamageRect& rect);
void touchDamage(DamageAccumulator& accumulator);
// Back to the state at creation, the lists' storage released.
void resetDamage(DamageAccumulator& accumulator);
void readDamage(const DamageAccumulator& accumulator, std::int32_t bucket, DamageOut out);
// Keyed glass damage: merged into the entry of the key, appended when the key is new.
void recordGlassDamage(DamageAccumulator& accumulator, double key, bool flag, const DamageRect& rect);

// Opens a pass; transformChanged comes from the raster candidates. Fills the out block.
void beginPass(DamageAccumulator& accumulator, const PassSurface& surface, bool transformChanged, DamageOut out);
void endPass(DamageAccumulator& accumulator);

}  // namespace tarvo::render::scene
