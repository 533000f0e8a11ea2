/*
 * Collects damage in an accumulator's buckets and turns it into the decision for one paint pass.
 * Between passes the pending buckets and the glass list fill up; beginPass merges them into
 * bucket8, empties them, widens the result over what the last pass painted and derives the reason
 * and the clip. Units painted while the pass is open go to the painted list, and endPass makes
 * that list the reference for the next beginPass. The two calls must therefore alternate, with
 * painting between them.
 */
#include "scene/damage/damage_accumulator.h"

#include <cmath>
#include <utility>

#include "runtime/fatal.h"

namespace tarvo::render::scene {
namespace {

// A template so that a const accumulator yields a const rect and a mutable one a mutable rect.
// Bucket 3 has no case and is fatal like any other unlisted number.
template <typename Accumulator>
auto* bucketOf(Accumulator& a, std::int32_t bucket) {
  switch (bucket) {
    case 0: return &a.bucket0;
    case 1: return &a.bucket1;
    case 2: return &a.bucket2;
    case 4: return &a.paintedUnion;
    case 5: return &a.bucket5;
    case 6: return &a.bucket6;
    case 7: return &a.bucket7;
    case 8: return &a.bucket8;
    case 9: return &a.bucket9;
    default: tarvo_native_fail("an unknown damage bucket");
  }
}

template <typename T>
void appendWithin(std::vector<T>& list, const T& value, std::size_t limit) {
  if (list.size() >= limit) tarvo_native_fail("a damage list grew past its limit");
  // Reserving by hand keeps the requested capacity within the limit: it starts at 8 and doubles to
  // 16, 32 and so on until the limit caps it.
  if (list.size() == list.capacity()) list.reserve(list.empty() ? 8 : std::min(list.capacity() * 2, limit));
  list.push_back(value);
}

// Positive-area overlap: NaN coordinates never overlap.
bool overlaps(const DamageRect& a, const DamageRect& b) {
  const double right = a.right < b.right ? a.right : b.right;
  const double left = a.left > b.left ? a.left : b.left;
  const double bottom = a.bottom < b.bottom ? a.bottom : b.bottom;
  const double top = a.top > b.top ? a.top : b.top;
  // Strict comparisons: rects that only share an edge, such as 0 to 10 and 10 to 20, do not
  // overlap.
  return right > left && bottom > top;
}

bool contains(const DamageRect& outer, const DamageRect& inner) {
  return inner.left >= outer.left && inner.top >= outer.top && inner.right <= outer.right &&
         inner.bottom <= outer.bottom;
}

// Widens the pass damage over one reference rect; true when it merged.
bool growOver(DamageAccumulator& a, const DamageRect& e) {
  if (!e.valid || !a.bucket8.valid || a.bucket8.isWhole()) return false;
  // A finite rect already inside the damage is refused, so each merge really widens it. The repeat
  // loop in beginPass relies on this to end.
  if (!overlaps(e, a.bucket8) || (contains(a.bucket8, e) && !e.isWhole())) return false;
  uniteDamage(a.bucket8, e);
  a.grown = 1;
  return true;
}

}  // namespace

void addDamage(DamageAccumulator& accumulator, std::int32_t bucket, const DamageRect& rect) {
  DamageRect* target = bucketOf(accumulator, bucket);
  // A painted unit needs a list entry besides the union, so appendPainted does both.
  if (bucket == 4) {
    appendPainted(accumulator, rect);
    return;
  }
  uniteDamage(*target, rect);
}

void appendPainted(DamageAccumulator& accumulator, const DamageRect& rect) {
  uniteDamage(accumulator.paintedUnion, rect);
  if (!rect.valid || rect.empty()) return;
  appendWithin(accumulator.painted, rect, kPaintedLimit);
  // One unit with a non-finite side makes the next beginPass grow over the painted union instead
  // of the single units.
  if (!rect.finite()) accumulator.paintedFinite = 0;
}

void touchDamage(DamageAccumulator& accumulator) {
  // A valid rect of zero size lets a pass on a surface with area end as kOutside rather than
  // kUnknown when nothing else arrives. uniteDamage replaces an empty target, so later damage is
  // not stretched to the origin.
  if (!accumulator.bucket0.valid) accumulator.bucket0 = DamageRect::of(0, 0, 0, 0);
}

void resetDamage(DamageAccumulator& accumulator) { accumulator = DamageAccumulator{}; }

void readDamage(const DamageAccumulator& accumulator, std::int32_t bucket, DamageOut out) {
  const DamageRect& r = *bucketOf(accumulator, bucket);
  out[0] = r.valid ? 1 : 0;
  out[1] = r.left;
  out[2] = r.top;
  out[3] = r.right;
  out[4] = r.bottom;
  out[5] = accumulator.forceFull ? 1 : 0;
  out[6] = accumulator.unknown ? 1 : 0;
  out[7] = accumulator.bucket2.valid ? 1 : 0;
}

void recordGlassDamage(DamageAccumulator& accumulator, double key, bool flag, const DamageRect& rect) {
  accumulator.glassTouched = 1;
  for (GlassDamageEntry& entry : accumulator.glass) {
    if (entry.key == key) {
      uniteDamage(entry.rect, rect);
      entry.flag = flag ? 1 : 0;
      return;
    }
  }
  // An empty rect adds no entry for a new key, but glassTouched is already set and can still make
  // the next snapshot0 valid.
  if (!rect.valid || rect.empty()) return;
  appendWithin(accumulator.glass, GlassDamageEntry{key, static_cast<std::uint8_t>(flag ? 1 : 0), rect},
               kGlassDamageLimit);
}

void beginPass(DamageAccumulator& a, const PassSurface& surface, bool transformChanged, DamageOut out) {
  // Snapshots for the backdrop cache.
  if (a.unknown) {
    a.snapshot0 = DamageRect{};
  } else if (a.bucket0.valid) {
    a.snapshot0 = a.bucket0;
  } else {
    a.snapshot0 = DamageRect{};
    // Other damage without bucket0 gives a snapshot that is valid but has zero size.
    a.snapshot0.valid = a.glassTouched || a.bucket2.valid || a.bucket1.valid;
  }
  a.snapshot1 = a.bucket1;

  // The glass list moves to the previous list; its rects join the pass damage.
  a.previousGlass = std::move(a.glass);
  // A moved-from vector has unspecified contents, so it is emptied explicitly before new entries
  // arrive.
  a.glass = {};
  a.glassTouched = 0;
  DamageRect glassUnion;
  for (const GlassDamageEntry& entry : a.previousGlass) uniteDamage(glassUnion, entry.rect);

  if (a.unknown) {
    a.bucket8 = DamageRect{};
  } else {
    a.bucket8 = a.bucket0;
    uniteDamage(a.bucket8, a.bucket1);
    uniteDamage(a.bucket8, a.bucket2);
    uniteDamage(a.bucket8, glassUnion);
  }
  const DamageRect fallback = a.bucket5;
  a.unknown = 0;
  a.bucket0.clear();
  a.bucket1.clear();
  a.bucket2.clear();
  a.paintedUnion.clear();
  a.painted.clear();
  a.paintedFinite = 1;
  const bool forceFull = a.forceFull != 0;
  a.forceFull = 0;
  a.grown = 0;

  // Growth over what the last pass painted: whole painted units are painted again.
  if (a.bucket8.finite() && a.previousPaintedFinite) {
    // Repeats because one merge can bring an earlier unit into reach. With units spanning 18 to 30
    // and 5 to 20 and damage 0 to 10, the first round reaches 20, the second 30, and the third
    // merges nothing.
    for (bool merged = true; merged;) {
      merged = false;
      // growOver stands first so that an earlier merge does not short-circuit the call for the
      // remaining units.
      for (const DamageRect& e : a.previousPainted) merged = growOver(a, e) || merged;
    }
  } else {
    growOver(a, fallback);
  }

  // Classification.
  a.area = 0;
  a.fraction = 0;
  double left = 0, top = 0, right = 0, bottom = 0;
  // std::fmax ignores a NaN operand, so a NaN or negative side counts as 0 and leads to kNoArea.
  const double surfaceArea = std::fmax(surface.width, 0) * std::fmax(surface.height, 0);
  if (!a.bucket8.valid) {
    a.reason = pass_reason::kUnknown;
  } else if (a.bucket8.isWhole()) {
    a.reason = pass_reason::kWhole;
    a.area = kDamageInfinity;
    a.fraction = kDamageInfinity;
  } else if (surfaceArea <= 0) {
    a.reason = pass_reason::kNoArea;
  } else {
    left = std::fmax(a.bucket8.left, 0);
    top = std::fmax(a.bucket8.top, 0);
    right = std::fmin(a.bucket8.right, surface.width);
    bottom = std::fmin(a.bucket8.bottom, surface.height);
    a.area = std::fmax(right - left, 0) * std::fmax(bottom - top, 0);
    if (a.area <= 0) {
      a.reason = pass_reason::kOutside;
      a.area = 0;
    } else {
      a.fraction = a.area / surfaceArea;
      // A fraction equal to the threshold is already over it. Damage of 50 by 40 on a 100 by 100
      // surface gives 0.2, which is partial at a threshold of 0.5.
      a.reason = surface.threshold <= a.fraction ? pass_reason::kOverThreshold : pass_reason::kPartial;
    }
  }

  // The paint clip, rounded outward to device pixels.
  a.bucket9.clear();
  // A forced pass keeps its computed reason but gets no clip.
  const bool forced = transformChanged || surface.force || forceFull;
  if (a.reason == pass_reason::kPartial && !forced) {
    const double s = surface.scale;
    // At scale 2 a left side of 10.3 becomes 10 and a right side of 20.3 becomes 20.5, so partly
    // covered device pixels stay inside.
    a.bucket9 = DamageRect::of(std::floor(left * s) / s, std::floor(top * s) / s, std::ceil(right * s) / s,
                               std::ceil(bottom * s) / s);
  }

  out[0] = a.reason;
  out[1] = a.area;
  out[2] = a.fraction;
  out[3] = a.grown ? 1 : 0;
  out[4] = (a.reason == pass_reason::kOutside && !forced && a.bucket8.finite()) ? 1 : 0;
}

void endPass(DamageAccumulator& a) {
  a.bucket6 = a.bucket8;
  if (a.bucket0.valid) {
    uniteDamage(a.bucket6, a.bucket0);
    // Damage that arrived during the pass stays pending only if a bounded clip was set and does
    // not hold it. With a clip of 0 to 10 on both axes, damage from 5 to 15 is kept and damage
    // from 2 to 8 is cleared.
    const bool keep =
        a.bucket9.valid && !a.bucket9.isWhole() && (a.bucket0.isWhole() || !contains(a.bucket9, a.bucket0));
    if (!keep) a.bucket0.clear();
  }
  a.bucket5 = a.paintedUnion;
  a.bucket7 = a.bucket9;
  // Swapping and then clearing lets both lists reuse their storage from pass to pass.
  std::swap(a.painted, a.previousPainted);
  a.painted.clear();
  a.previousPaintedFinite = a.paintedFinite;
  a.bucket9.clear();
}

}  // namespace tarvo::render::scene
