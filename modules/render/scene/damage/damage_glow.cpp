/*
 * Sums pass damage into a glow rect and decides when a glow is due. glowPaint adds to the sum,
 * glowDue tests coverage and elapsed time and on commit moves the sum to pending, and glowComplete
 * records the time. After a commit glowDue answers -1 until a call with kReleaseThenAsk.
 */
#include "scene/damage/damage_glow.h"

#include <cmath>

namespace tarvo::render::scene {
namespace {

double minNaN(double a, double b) { return std::isnan(a) || std::isnan(b) ? NAN : (a < b ? a : b); }
double maxNaN(double a, double b) { return std::isnan(a) || std::isnan(b) ? NAN : (a > b ? a : b); }

}  // namespace

double glowCoverage(const DamageRect& r, double w, double h) {
  if (!r.valid) return 0;
  if (r.isWhole()) return 1;
  if (w * h <= 0) return 0;
  const double left = maxNaN(0, minNaN(w, r.left));
  const double top = maxNaN(0, minNaN(h, r.top));
  // The lower bound is the clipped left side, so a rect from 120 to 150 on a width of 100
  // collapses to 100 and covers 0.
  const double right = maxNaN(left, minNaN(w, r.right));
  const double bottom = maxNaN(top, minNaN(h, r.bottom));
  return (right - left) * (bottom - top) / (w * h);
}

double glowPaint(GlowRecord& record, const DamageRect& lastPassDamage, double w, double h) {
  uniteDamage(record.glow, lastPassDamage);
  return glowCoverage(record.glow, w, h);
}

void glowPending(GlowRecord& record, bool whole, bool clearTime) {
  record.glow = whole ? DamageRect::whole() : DamageRect{};
  if (clearTime) record.lastGlowTime = 0;
}

double glowDue(GlowRecord& record, bool enabled, double now, double w, double h, double minFraction, double interval,
               std::int32_t mode) {
  if (mode == glow_mode::kReleaseThenAsk) {
    // This discards the committed rect, so a glowComplete that restores it must come first.
    record.pending = DamageRect{};
    record.pendingGlow = 0;
  }
  if (!enabled || record.pendingGlow) return -1;
  if (glowCoverage(record.glow, w, h) < minFraction) return -1;
  const double elapsed = now - record.lastGlowTime;
  const double left = interval <= elapsed ? 0 : interval - elapsed;
  if (mode == glow_mode::kCommit && !(left > 0)) {
    record.commitTime = now;
    record.pendingGlow = 1;
    record.pending = record.glow;
    record.glow = DamageRect{};
  }
  return left;
}

void glowComplete(GlowRecord& record, bool restore) {
  // The interval runs from the commit, not from completion.
  record.lastGlowTime = record.commitTime;
  if (restore) uniteDamage(record.glow, record.pending);
}

}  // namespace tarvo::render::scene
