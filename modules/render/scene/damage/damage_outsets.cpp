/*
 * Works out how far a node paints beyond each side of its rectangle. Nodes without an active
 * record are answered by the script through walkDamageOutsets. For the others, outsets starts from
 * the static sides of the record, raises them to the blur reach, and then to the glass spill plus
 * the glass overhang. Each stage takes a maximum, so none can shrink an earlier result.
 */
#include "scene/damage/damage_outsets.h"

#include <algorithm>
#include <cmath>

namespace tarvo::render::scene {

void DamageOutsets::set(std::int32_t slot, bool on, double left, double top, double right, double bottom,
                        double spillBase, std::int32_t spillStyle, double spillAmount) {
  if (slot < 0) return;
  if (static_cast<std::size_t>(slot) >= records_.size()) {
    // Switching off a slot that has no record must not grow the table.
    if (!on) return;
    records_.resize(static_cast<std::size_t>(slot) + 1);
  }
  records_[static_cast<std::size_t>(slot)] = DamageOutsetRecord{
      static_cast<std::uint8_t>(on ? 1 : 0), left, top, right, bottom, spillBase, spillStyle, spillAmount};
}

const DamageOutsetRecord* DamageOutsets::find(std::int32_t slot) const {
  if (slot < 0 || static_cast<std::size_t>(slot) >= records_.size()) return nullptr;
  return &records_[static_cast<std::size_t>(slot)];
}

double glassSpill(std::int32_t style, double amount, double width, double height) {
  // These defaults lie below the floor of 16 applied at the end, so a style without a case spills
  // 16.
  double f = 8.0 / 15.0, g = 8;
  switch (style) {
    case 6: f = 84; break;
    case 4: {
      // An amount of 3 gives f = 2 and g = 80, so the spill is 80. A negative amount counts as 0.
      const double v = std::max(amount, 0.0);
      f = 2 * v / 3;
      g = 24 * v + 8;
      break;
    }
    case 0: {
      const double m = std::min(width, height);
      // The shorter side drives the spill: at 112 by 200, t is 0.5, f is 39.2 and g is 50, so the
      // result is 50.
      const double t = std::clamp((m - 64) / 96, 0.0, 1.0);
      f = t > 0 ? 0.35 * m : 16;
      g = 60 * t + 20;
      break;
    }
    default: break;
  }
  return std::max({f, g, 16.0});
}

void DamageOutsets::outsets(const DamageScope& scope, std::int32_t slot, double* out, double width,
                            double height) const {
  const DamageOutsetRecord* found = find(slot);
  if (found == nullptr || !found->on) {
    scope.imports.walkDamageOutsets(slot, out);
    return;
  }
  // A copy, because a pointer into the table would dangle if the calls below led to set() and the
  // table grew.
  const DamageOutsetRecord record = *found;
  double o[4] = {record.left, record.top, record.right, record.bottom};

  std::vector<double> sigmas;
  scope.services.filterBlurSigmas(slot, sigmas);
  double reach = 0;
  for (double sigma : sigmas) {
    // A negative sigma stands for the node's own blur radius. NaN, infinite or non-positive
    // results then count as no blur.
    if (sigma < 0) sigma = scope.scene.geometryOf(slot)[geometry::kBlurRadius];
    if (!(sigma > 0) || !std::isfinite(sigma)) sigma = 0;
    // Blur reaches three sigmas, so a sigma of 4 needs 12. Several blurs take the largest reach,
    // not the sum.
    reach = std::max(reach, 3 * sigma);
  }
  for (double& side : o) side = std::max(side, reach);

  // A negative spillBase means the node has no glass spill, and the glass services are not asked.
  if (record.spillBase >= 0) {
    const std::int32_t identity = scope.scene.node(slot).identity;
    GlassBox glass;
    const bool hasGlass = scope.services.glassRect(slot, identity, glass);
    const double w = hasGlass ? glass.width : width;
    const double h = hasGlass ? glass.height : height;
    double spill = record.spillBase;
    if (record.spillStyle >= 0) {
      double amount = record.spillAmount;
      scope.services.animatedSpillAmount(slot, identity, amount);
      spill = std::max(spill, glassSpill(record.spillStyle, amount, w, h));
    }
    double overhang[4] = {0, 0, 0, 0};
    if (hasGlass && w > 0 && h > 0) {
      double left = glass.x, top = glass.y, right = glass.x + glass.width, bottom = glass.y + glass.height;
      std::vector<GlassBox> shapes;
      double radius = 0;
      if (scope.services.glassProgramShapes(slot, shapes, radius)) {
        const double grow = radius / 4;
        for (const GlassBox& s : shapes) {
          left = std::min(left, s.x - grow);
          top = std::min(top, s.y - grow);
          right = std::max(right, s.x + s.width + grow);
          bottom = std::max(bottom, s.y + s.height + grow);
        }
      }
      // Glass coordinates are relative to the node's rectangle. Glass at x = -10 with width 120 on
      // a node 100 wide overhangs by 10 on both sides, and a spill of 16 makes each outset at
      // least 26.
      overhang[0] = std::max(0.0, -left);
      overhang[1] = std::max(0.0, -top);
      overhang[2] = std::max(0.0, right - width);
      overhang[3] = std::max(0.0, bottom - height);
    }
    for (int i = 0; i < 4; ++i) o[i] = std::max(o[i], spill + overhang[i]);
  }
  for (int i = 0; i < 4; ++i) out[i] = o[i];
}

}  // namespace tarvo::render::scene
