/*
 * Advances the animation graph by one step and reports the outcome as one flat array of doubles.
 * Programs and drives are updated first, because the entries read their results through bindings.
 * Each live entry then gathers its values, compares them with the previous ones and is either
 * applied directly to its node, reported under a class number for the caller, or both. Direct
 * writes add damage and layout marks per surface, which are packed behind the classes at the end.
 */
#include "anim/anim_step.h"

#include <algorithm>
#include <cmath>

#include "anim/anim_failure.h"
#include "anim/stack_program.h"
#include "anim/timing_curve.h"

namespace tarvo::render::anim {
namespace {

constexpr std::uint32_t kTreeLanesBound = 0x40;
constexpr std::uint32_t kTreePositionRoot = 0x1;

// NaN always counts as a change, so an entry holding one is never taken as settled.
bool differs(double a, double b) { return std::isnan(a) || std::isnan(b) || a != b; }

SurfaceDamage fromNodeRect(const scene::NodeRect& r) {
  if (r.unbounded) return SurfaceDamage::wholeSurface();
  if (r.empty) return SurfaceDamage{};
  return SurfaceDamage::rect(r.left, r.top, r.right, r.bottom);
}

}  // namespace

SurfaceDamage unite(const SurfaceDamage& a, const SurfaceDamage& b) {
  // Empty operands are handled before their edges are read, so an unused rectangle cannot stretch
  // the result.
  if (a.empty) return b;
  if (b.empty) return a;
  if (a.whole || b.whole) return SurfaceDamage::wholeSurface();
  // NaN propagates: a comparison with NaN must not pick the other side.
  auto low = [](double x, double y) { return std::isnan(x) || std::isnan(y) ? NAN : std::min(x, y); };
  auto high = [](double x, double y) { return std::isnan(x) || std::isnan(y) ? NAN : std::max(x, y); };
  return SurfaceDamage::rect(low(a.left, b.left), low(a.top, b.top), high(a.right, b.right), high(a.bottom, b.bottom));
}

double* AnimStep::step(double t) {
  // Uses the programs' own stored time, not t. If check already evaluated them at that time,
  // evaluateOne returns at once.
  programs_.evaluate(programs_.time());
  drives_.advance(t);
  classes_.clear();
  std::fill(damage_.begin(), damage_.end(), SurfaceDamage{});
  std::fill(layoutDirty_.begin(), layoutDirty_.end(), 0);
  applied_ = 0;
  for (std::int32_t j = 0; j < entries_.count(); ++j)
    if (entries_.at(j).state == 1) evaluateEntry(j, t);

  // The header holds the number of class pairs, damaged surfaces, applied entries and surfaces
  // needing layout. Then come 2 doubles per class, 6 per damaged surface and 1 per layout surface.
  // One finished entry that repaints one surface without layout gives 4 + 2 + 6 = 12 doubles with
  // the header 1, 1, 1, 0.
  output_.assign({static_cast<double>(classes_.size() / 2), 0, applied_, 0});
  output_.insert(output_.end(), classes_.begin(), classes_.end());
  for (std::size_t s = 0; s < damage_.size(); ++s) {
    const SurfaceDamage& d = damage_[s];
    if (d.empty) continue;
    output_[1] += 1;
    output_.insert(output_.end(),
                   {static_cast<double>(s), static_cast<double>(d.whole), d.left, d.top, d.right, d.bottom});
  }
  for (std::size_t s = 0; s < layoutDirty_.size(); ++s) {
    if (!layoutDirty_[s]) continue;
    output_[3] += 1;
    output_.push_back(static_cast<double>(s));
  }
  // Points into output_, which the next step overwrites.
  return output_.data();
}

// Returns false when the source has no value to give, and the entry then keeps the one it had.
// finished is shared by all bindings of the entry and can only go from true to false here.
bool AnimStep::bindingValue(AnimEntry& entry, const AnimBinding& binding, double t, double& value, bool& finished) {
  const double* p = binding.params;
  switch (binding.source) {
    case source_kind::kProgramRegister: {
      finished = false;
      const double* reg = programs_.liveRegister(indexFromDouble(p[0]), binding.serials[0], indexFromDouble(p[1]));
      if (reg == nullptr) return false;
      value = *reg;
      return true;
    }
    case source_kind::kDriveColour: {
      double channel[4];
      for (int c = 0; c < 4; ++c) {
        const double d = p[2 * c], v = p[2 * c + 1];
        // A negative drive number marks a constant channel, with v as the value itself.
        if (d < 0) {
          channel[c] = v;
          continue;
        }
        const std::int32_t drive = indexFromDouble(d);  // NaN: drive 0
        const double* at = drives_.liveValue(drive, binding.serials[c], indexFromDouble(v));
        if (at == nullptr) return false;
        channel[c] = *at;
        finished = finished && drives_.at(drive).finished == 1;
      }
      // Alpha is scaled from 0..1 while the other channels are used as they are: 0.5 becomes
      // 127.5, which packs as 128.
      value = packColour(channel[0], channel[1], channel[2], channel[3] * 255);
      return true;
    }
    case source_kind::kDriveValue: {
      const std::int32_t drive = indexFromDouble(p[0]);
      const double* at = drives_.liveValue(drive, binding.serials[0], indexFromDouble(p[1]));
      if (at == nullptr) return false;
      value = *at;
      finished = finished && drives_.at(drive).finished == 1;
      return true;
    }
    case source_kind::kScrollOffset: {
      finished = false;
      const std::int32_t slot = indexFromDouble(p[0]);
      const scene::SceneArrays& arrays = scene_.arrays();
      if (slot < 0 || arrays.geometry == nullptr) return false;
      value = arrays.geometryOf(slot)[p[1] == 0 ? scene::geometry::kScrollX : scene::geometry::kScrollY];
      return true;
    }
    // The value was already copied from the snapshot in evaluateEntry. Such an entry never counts
    // as finished.
    case source_kind::kPlainInput: finished = false; return false;
    default: {
      std::uint8_t done = 0;
      value = timingCurve(binding.source, p, &done, t);
      finished = finished && done != 0;
      return true;
    }
  }
}

void AnimStep::evaluateEntry(std::int32_t j, double t) {
  AnimEntry& entry = entries_.at(j);
  const scene::SceneArrays& arrays = scene_.arrays();
  if (entry.lanesBound == 1) {
    // The slot may now hold another node, so identity and flag are checked before anything is
    // written through it.
    if (entry.nodeSlot < 0 || !arrays.installed() || arrays.node(entry.nodeSlot).identity != entry.nodeIdentity ||
        !(arrays.node(entry.nodeSlot).flags & kTreeLanesBound)) {
      entries_.releaseLanes(entry);
      entry.nodeSlot = -1;
    }
  }
  const std::uint8_t skip = entries_.skip(j);
  if (skip == 1) return;
  if (entry.inputsReady == 1) {
    entry.inputsReady = 0;
    // Position k in the snapshot belongs to the k-th plain binding, not to binding k. The flag
    // cleared above makes each snapshot count once.
    for (std::size_t k = 0; k < entry.plainBindings.size(); ++k)
      entry.values[static_cast<std::size_t>(entry.plainBindings[k])] = entry.snapshotInputs[k];
  }
  // An entry without bindings has nothing that could finish.
  bool finished = !entry.bindings.empty();
  for (std::size_t k = 0; k < entry.bindings.size(); ++k) {
    const AnimBinding& binding = entry.bindings[k];
    double source = 0;
    if (!bindingValue(entry, binding, t, source, finished)) continue;
    if (binding.opCount != 0) {
      const StackRun run = runStackProgram(entry.ops, entry.constants, binding.firstOp, binding.opCount,
                                           binding.firstConstant, source, t, entries_.stack());
      finished = finished && run.done;
      source = run.value;
    }
    entry.values[k] = source;
  }
  // Without previous values the entry counts as changed, and the loop below does not read them.
  bool changed = entry.hasPrevious == 0;
  for (std::size_t k = 0; !changed && k < entry.values.size(); ++k)
    changed = differs(entry.values[k], entry.previous[k]);

  // Class 0 reports nothing. Class 1 clears changed, so the values are reported but not written
  // here. Class 3 marks a finished entry and leaves changed alone, so its last values are still
  // applied.
  int klass = 0;
  if (skip == 2) {
    klass = 1;
    changed = false;
  } else if (entry.lanesBound && finished) {
    klass = 3;
  } else if (!changed) {
    return;
  } else if (!entry.lanesBound) {
    klass = 1;
    changed = false;
  } else {
    bool layout = false;
    for (std::int32_t v : entry.layoutValues)
      if (differs(entry.values[static_cast<std::size_t>(v)], entry.previous[static_cast<std::size_t>(v)]))
        layout = true;
    bool colourGone = false;
    if (entry.colourValue >= 0) {
      const auto c = static_cast<std::size_t>(entry.colourValue);
      if (differs(entry.values[c], entry.previous[c])) {
        // A move between invisible, translucent and opaque is treated like a layout change. Alpha
        // going from 128 to 127 stays in class 1 and is applied directly; 128 to 255 moves to
        // class 2 and is reported.
        const std::int32_t now = fillClass(entry.values[c]);
        if (now != entry.fillClass) layout = true;
        if (now == -1) colourGone = true;
      }
    }
    if (colourGone || layout) {
      klass = 1;
      changed = false;
    }
  }
  if (klass != 0) {
    // The finished branch skips the colour comparison, so the stored fill class is refreshed here
    // for it too.
    if (entry.colourValue >= 0) entry.fillClass = fillClass(entry.values[static_cast<std::size_t>(entry.colourValue)]);
  }
  if (changed) {
    // Bounds are taken on both sides of apply, since it changes the geometry they come from and
    // the area left behind needs repainting too. A box moving from 0..10 to 20..30 damages 0..30.
    const SurfaceDamage before = entryBounds(entry);
    const bool styled = outputs_.apply(entry, scene_);
    const SurfaceDamage after = entryBounds(entry);
    // Damage and layout passes are per surface; an entry bound without one has nowhere to report.
    if (entry.surface >= 0) {
      const auto s = static_cast<std::size_t>(entry.surface);
      if (styled) {
        if (layoutDirty_.size() < s + 1) layoutDirty_.resize(s + 1, 0);
        layoutDirty_[s] = 1;
      }
      if (damage_.size() < s + 1) damage_.resize(s + 1);
      damage_[s] = unite(damage_[s], unite(before, after));
    }
    applied_ += 1;
  }
  if (klass != 0) classes_.insert(classes_.end(), {static_cast<double>(j), static_cast<double>(klass)});
  // Also done for values that were only reported, so that the same values do not count as a change
  // on the next step.
  entry.previous = entry.values;
  entry.hasPrevious = 1;
}

SurfaceDamage AnimStep::entryBounds(const AnimEntry& entry) {
  const scene::SceneArrays& arrays = scene_.arrays();
  const std::int32_t slot = entry.nodeSlot;
  const double* geo = arrays.geometryOf(slot);
  const double width = geo[scene::geometry::kWidth], height = geo[scene::geometry::kHeight];
  const scene::PaintExtent extent = scene_.paintExtent(slot, width, height);
  if (!extent.valid) return SurfaceDamage::wholeSurface();
  double left = extent.left, top = extent.top, right = extent.right, bottom = extent.bottom;
  const double blur = arrays.geometryOf(slot)[scene::geometry::kBlurRadius];
  // Widens the extent by three radii on each side: width 100 with radius 4 covers at least -12 to
  // 112.
  if (entry.writesBlurRadius && std::isfinite(blur) && blur > 0) {
    left = std::min(left, -3 * blur);
    top = std::min(top, -3 * blur);
    right = std::max(right, width + 3 * blur);
    bottom = std::max(bottom, height + 3 * blur);
  }
  SurfaceDamage bounds = fromNodeRect(scene_.rectToRoot(slot, left, top, right, bottom));
  SurfaceDamage glass;
  const std::int32_t limit = scene_.glassSlotLimit();
  // Glass at or below the entry's node is affected when that node changes, so each glass node's
  // parent links are followed upwards in search of slot.
  for (std::int32_t g = 0; g < limit; ++g) {
    if (!arrays.installed() || !scene_.glassProgramFor(g, arrays.node(g).identity)) continue;
    std::int64_t steps = 0;
    for (std::int32_t at = g; at >= 0; at = arrays.node(at).parent) {
      // Stops after 2^24 links, as a cycle would otherwise keep this loop running forever.
      if (++steps > (std::int64_t{1} << 24)) animFail("the parent links above node %d form a cycle", g);
      if (at == slot) {
        double rect[4];
        if (scene_.shadowedRect(g, arrays.node(g).identity, rect))
          glass = unite(glass, fromNodeRect(scene_.rectToRoot(g, rect[0], rect[1], rect[2], rect[3])));
        break;
      }
      // Tested after the match, so a position root that is the entry's own node still counts,
      // while glass under a root in between does not.
      if (arrays.node(at).flags & kTreePositionRoot) break;
    }
  }
  return unite(bounds, glass);
}

}  // namespace tarvo::render::anim
