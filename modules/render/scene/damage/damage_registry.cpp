/*
 * Owns the damage accumulators and glow records by id and routes calls to them. create adds one of
 * each under the same id and dispose removes both, after which a lookup of that id is fatal. Bulk
 * damage comes in two steps: reserveIngress hands out a row buffer, and applyIngress folds the
 * filled rows into one accumulator. begin and glassRead share out_, so a result must be read
 * before the next of these calls.
 */
#include "scene/damage/damage_registry.h"

#include "runtime/fatal.h"

namespace tarvo::render::scene {
namespace {

constexpr char kDisposed[] = "a damage accumulator used after its context was disposed";

struct KeyedDamage {
  double key;
  std::uint8_t flag;
  DamageRect rect;
};

}  // namespace

std::int32_t DamageRegistry::create() {
  // Disposal does not lower the counter, so a stale id finds no entry instead of reaching a newer
  // accumulator.
  const std::int32_t id = ++counter_;
  accumulators_.try_emplace(id);
  glows_.try_emplace(id);
  return id;
}

void DamageRegistry::dispose(std::int32_t id) {
  accumulators_.erase(id);
  glows_.erase(id);
}

DamageAccumulator& DamageRegistry::accumulator(std::int32_t id) {
  const auto it = accumulators_.find(id);
  if (it == accumulators_.end()) tarvo_native_fail(kDisposed);
  return it->second;
}

GlowRecord& DamageRegistry::glow(std::int32_t id) {
  const auto it = glows_.find(id);
  if (it == glows_.end()) tarvo_native_fail("ambient glow used after its context was disposed");
  return it->second;
}

void DamageRegistry::begin(std::int32_t id, const PassSurface& surface, RasterCandidates& candidates,
                           const DamageScope& scope, std::int32_t root, double key) {
  // Looked up only to fail on a disposed id before the candidates are asked.
  accumulator(id);
  bool transformChanged = false;
  // A forced surface gets no clip whatever the answer, so the candidates are not revalidated for
  // it.
  if (!surface.force && root >= 0 && !candidates.empty()) transformChanged = candidates.revalidate(scope, root, key);
  // The script answered the candidates and may have disposed of the accumulator meanwhile.
  beginPass(accumulator(id), surface, transformChanged, out_);
}

double* DamageRegistry::reserveIngress(std::int32_t rows) {
  // The cast turns -1 into 4294967295, so one comparison tests both ends of the range.
  if (static_cast<std::uint32_t>(rows) > kIngressRowLimit) tarvo_native_fail("an invalid damage ingress count");
  // Only newly added doubles are zeroed; rows from an earlier batch keep their old values until
  // overwritten. The returned pointer holds only until a later resize moves the storage.
  ingress_.resize(static_cast<std::size_t>(rows) * kIngressRowDoubles, 0.0);
  return ingress_.data();
}

void DamageRegistry::applyIngress(std::int32_t id, std::int32_t rows) {
  if (rows < 0 || static_cast<std::size_t>(rows) > ingress_.size() / kIngressRowDoubles)
    tarvo_native_fail("damage ingress exceeds its reserved rows");
  DamageAccumulator& target = accumulator(id);
  // Three local accumulations, so the accumulator is touched once per bucket and per key.
  DamageRect pending0, pending1;
  std::vector<KeyedDamage> keyed;
  for (std::int32_t n = 0; n < rows; ++n) {
    const double* row = ingress_.data() + static_cast<std::size_t>(n) * kIngressRowDoubles;
    // A row holds the phase, key, flag and four sides in that order. Key and flag are read only in
    // phase 3.
    const double phase = row[0];
    const DamageRect rect = DamageRect::of(row[3], row[4], row[5], row[6]);
    if (phase == 0) {
      uniteDamage(pending0, rect);
    } else if (phase == 1) {
      uniteDamage(pending1, rect);
    } else if (phase == 3) {
      const std::uint8_t flag = row[2] != 0 ? 1 : 0;
      KeyedDamage* entry = nullptr;
      for (KeyedDamage& k : keyed)
        if (k.key == row[1]) {
          entry = &k;
          break;
        }
      // The last flag for a key wins, even when its rect is empty. An empty rect for a key not yet
      // seen is dropped and never reaches recordGlassDamage.
      if (entry != nullptr) {
        uniteDamage(entry->rect, rect);
        entry->flag = flag;
      } else if (!rect.empty()) {
        keyed.push_back({row[1], flag, rect});
      }
    } else {
      tarvo_native_fail("an unknown damage ingress phase");
    }
  }
  uniteDamage(target.bucket0, pending0);
  uniteDamage(target.bucket1, pending1);
  for (const KeyedDamage& k : keyed) recordGlassDamage(target, k.key, k.flag != 0, k.rect);
}

void DamageRegistry::sourcePair(std::int32_t id, bool firstValid, const DamageRect& first, bool secondValid,
                                const DamageRect& second) {
  DamageAccumulator& target = accumulator(id);
  // Both positions join bucket0, so the place a source left is damaged as well as the place it
  // reached.
  if (firstValid) uniteDamage(target.bucket0, first);
  if (secondValid) uniteDamage(target.bucket0, second);
  // A source that moved from nowhere known: the old position cannot be bounded.
  if (!firstValid && (!secondValid || second.empty())) target.bucket0 = DamageRect::whole();
}

std::int32_t DamageRegistry::glassRead(std::int32_t id, std::int32_t index) {
  const DamageAccumulator& source = accumulator(id);
  if (index < 0) tarvo_native_fail("a negative glass damage index");
  // An index past the end returns 0 and leaves out_ as it was, so a caller can count up from 0
  // until then. The list read is the pending one, which beginPass empties.
  if (static_cast<std::size_t>(index) >= source.glass.size()) return 0;
  const GlassDamageEntry& entry = source.glass[static_cast<std::size_t>(index)];
  out_[0] = entry.key;
  out_[1] = entry.flag;
  out_[2] = entry.rect.left;
  out_[3] = entry.rect.top;
  out_[4] = entry.rect.right;
  out_[5] = entry.rect.bottom;
  return 1;
}

double DamageRegistry::glowPaint(std::int32_t id, double w, double h) {
  GlowRecord& record = glow(id);
  // The scene:: prefix is needed because this method hides the free function. bucket6 is filled by
  // endPass, so the pass must be closed before its damage is summed here.
  return scene::glowPaint(record, accumulator(id).bucket6, w, h);
}

}  // namespace tarvo::render::scene
