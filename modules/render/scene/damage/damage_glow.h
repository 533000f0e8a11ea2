// The ambient glow record of a damage accumulator: painted damage summed until it covers
// enough of the surface, and the due/commit/complete timeline of one glow.
#pragma once

#include <cstdint>

#include "scene/damage/damage_rect.h"

namespace tarvo::render::scene {

struct GlowRecord {
  DamageRect glow;     // damage summed since the last commit
  DamageRect pending;  // the glow rect taken at the last commit
  std::uint8_t pendingGlow = 0;
  double lastGlowTime = 0;
  double commitTime = 0;
};

namespace glow_mode {
constexpr std::int32_t kAsk = 0, kCommit = 1, kReleaseThenAsk = 2;
}

// The covered fraction of r on a w x h surface (NaN propagates through the clip).
double glowCoverage(const DamageRect& r, double w, double h);
// Sums the last closed pass's damage into the glow rect; returns the covered fraction.
double glowPaint(GlowRecord& record, const DamageRect& lastPassDamage, double w, double h);
void glowPending(GlowRecord& record, bool whole, bool clearTime);
// -1 while no glow can run, else the time left until one is due.
double glowDue(GlowRecord& record, bool enabled, double now, double w, double h, double minFraction, double interval,
               std::int32_t mode);
void glowComplete(GlowRecord& record, bool restore);

}  // namespace tarvo::render::scene
