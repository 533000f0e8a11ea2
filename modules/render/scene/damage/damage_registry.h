// The module's damage accumulators and their glow records by id, the out block the damage
// exports fill, and the ingress block scripts hand damage over in.
#pragma once

#include <cstdint>
#include <unordered_map>
#include <vector>

#include "scene/damage/damage_accumulator.h"
#include "scene/damage/damage_glow.h"
#include "scene/damage/raster_candidates.h"

namespace tarvo::render::scene {

// One ingress row: phase, key, flag, left, top, right, bottom.
constexpr int kIngressRowDoubles = 7;
constexpr std::uint32_t kIngressRowLimit = 76695844;

class DamageRegistry {
 public:
  std::int32_t create();
  void dispose(std::int32_t id);
  // Fatal when the id names no accumulator.
  DamageAccumulator& accumulator(std::int32_t id);
  GlowRecord& glow(std::int32_t id);
  bool contains(std::int32_t id) const { return accumulators_.count(id) != 0; }

  double* out() { return out_; }

  void add(std::int32_t id, std::int32_t bucket, const DamageRect& rect) { addDamage(accumulator(id), bucket, rect); }
  void read(std::int32_t id, std::int32_t bucket) { readDamage(accumulator(id), bucket, out_); }
  // Revalidates the raster candidates under root (unless forced), then opens the pass.
  void begin(std::int32_t id, const PassSurface& surface, RasterCandidates& candidates, const DamageScope& scope,
             std::int32_t root, double key);
  void end(std::int32_t id) { endPass(accumulator(id)); }

  // Ingress: the block holds exactly the rows last reserved.
  double* reserveIngress(std::int32_t rows);
  void applyIngress(std::int32_t id, std::int32_t rows);
  void sourcePair(std::int32_t id, bool firstValid, const DamageRect& first, bool secondValid,
                  const DamageRect& second);
  void glassContent(std::int32_t id, double key, bool flag, const DamageRect& rect) {
    recordGlassDamage(accumulator(id), key, flag, rect);
  }
  std::int32_t glassRead(std::int32_t id, std::int32_t index);

  double glowPaint(std::int32_t id, double w, double h);

 private:
  std::int32_t counter_ = 0;
  std::unordered_map<std::int32_t, DamageAccumulator> accumulators_;
  std::unordered_map<std::int32_t, GlowRecord> glows_;
  double out_[8] = {};
  std::vector<double> ingress_;
};

}  // namespace tarvo::render::scene
