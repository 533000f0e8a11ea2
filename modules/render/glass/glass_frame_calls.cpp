#include "glass/glass_frame_calls.h"

namespace tarvo::render::glass {

namespace {

CacheDamageRect rectOf(const scene::DamageRect& r) { return {r.left, r.top, r.right, r.bottom}; }

// What the pass that began reported: the whole damage and the content damage (each absent
// when not valid), and the glass-content list the pass moved aside.
CacheDamage cacheDamage(const scene::DamageAccumulator& accumulator) {
  CacheDamage damage;
  if (accumulator.snapshot0.valid) damage.all = rectOf(accumulator.snapshot0);
  if (accumulator.snapshot1.valid) damage.content = rectOf(accumulator.snapshot1);
  for (const scene::GlassDamageEntry& entry : accumulator.previousGlass)
    damage.glass.push_back({entry.key, entry.flag, rectOf(entry.rect)});
  return damage;
}

}  // namespace

std::int32_t cacheFrame(GlassState& glass, scene::DamageRegistry& damage, std::int32_t accumulator, double key,
                        double scale) {
  if (accumulator == 0) return glass.cache.frame(nullptr, key, scale);
  const CacheDamage surfaceDamage = cacheDamage(damage.accumulator(accumulator));
  return glass.cache.frame(&surfaceDamage, key, scale);
}

std::int32_t openGlassFrame(GlassState& glass, scene::DamageRegistry& damage, std::uint32_t surface,
                            std::int32_t accumulator, double key, double scale, double programValue,
                            double frameValue) {
  glass.frame.programFrame(surface, key, scale, programValue);
  glass.frame.frame(key, frameValue);
  return cacheFrame(glass, damage, accumulator, key, scale);
}

}  // namespace tarvo::render::glass
