/*
 * Computes the area a node's glass covers, in coordinates relative to the node. glassRect picks
 * the record by slot and key and lays the animated lanes over it; shadowedRect starts from that
 * result, takes in the shadows and then widens all four sides by one reach. Both leave the output
 * untouched when they return false.
 */
#include "scene/extents/glass_extent.h"

#include <algorithm>
#include <cmath>

#include "runtime/conversions.h"

namespace tarvo::render::scene {
namespace {

namespace over = anim::glass_override;

// How far a blur operation (kind 9) reaches, by its variant (p0) and radius (p1).
double blurReach(const glass::GlassOperation& op, const anim::GlassAnimOverride* active, double width, double height) {
  const double v = std::clamp((std::min(width, height) - 64) / 96, 0.0, 1.0);
  // These defaults stay under the floor of 16 below, so variant 7 and unlisted variants reach 16.
  double f = 0.5333333333333333, e = 8;
  switch (toInt32(op.parameter(0))) {
    case 7: break;
    case 6: f = 84; break;
    case 4: {
      const double radius = active != nullptr && (active->flags & over::kRadius) ? active->radius : op.parameter(1);
      const double g = std::max(radius, 0.0);
      e = 24 * g + 8;
      f = 2 * g / 3;
      break;
    }
    case 0:
      // For 400 x 100, v is 36 / 96 = 0.375, so e is 11.5 * 3 + 8 = 42.5 and f is 35; the reach is
      // 42.5.
      e = (20 * v + 4) * 3 + 8;
      f = v > 0 ? 0.35 * std::min(width, height) : 16;
      break;
    default: break;
  }
  return std::max({16.0, f, e});
}

}  // namespace

bool glassRect(const GlassInputs& glass, std::int32_t slot, double out[4], double key) {
  // Set before the checks, so a query that finds no glass counts too.
  glass.rectUsed = 1;
  const glass::GlassRecord* record = glass.records.find(slot);
  // Written as a negated equality so that a NaN stamp or key is refused.
  if (record == nullptr || record->valid != 1 || !(record->frameStamp == key)) return false;
  out[0] = record->rect.x;
  out[1] = record->rect.y;
  out[2] = record->rect.width;
  out[3] = record->rect.height;
  if (const anim::GlassAnimOverride* active = glass.overrides.active(slot, key)) {
    if (active->flags & over::kX) out[0] = active->x;
    if (active->flags & over::kY) out[1] = active->y;
    if (active->flags & over::kWidth) out[2] = active->width;
    if (active->flags & over::kHeight) out[3] = active->height;
  }
  return true;
}

bool shadowedRect(const GlassInputs& glass, std::int32_t slot, double out[4], double key) {
  double rect[4];
  if (!glassRect(glass, slot, rect, key)) return false;
  const glass::GlassRecord& record = *glass.records.find(slot);
  // The blur reach uses the size of the animated glass rect, not of the union with the shadows.
  const double width = rect[2], height = rect[3];
  double left = rect[0], top = rect[1], right = rect[0] + width, bottom = rect[1] + height;
  const double shadowGrow = record.shadowRadius / 4;
  for (const glass::GlassRect& shadow : record.shadows) {
    left = std::min(left, shadow.x - shadowGrow);
    top = std::min(top, shadow.y - shadowGrow);
    right = std::max(right, shadow.x + shadow.width + shadowGrow);
    bottom = std::max(bottom, shadow.y + shadow.height + shadowGrow);
  }
  const anim::GlassAnimOverride* active = glass.overrides.active(slot, key);
  // The reaches compete and do not add up: the largest one, starting from the record's base,
  // applies to every side.
  double reach = record.baseReach;
  for (const glass::GlassOperation& op : record.operations) {
    const auto p = [&op](std::size_t i) { return op.parameter(i); };
    if (op.kind == 3) {
      reach = std::max({reach, p(15) + 3 * p(5) + p(7), p(15) + 3 * p(5) + p(8) + std::fabs(p(6))});
    } else if (op.kind == 4) {
      reach = std::max({reach, p(1), p(11) + p(12)});
    } else if (op.kind == 9) {
      reach = std::max(reach, blurReach(op, active, width, height));
    }
  }
  out[0] = left - reach;
  out[1] = top - reach;
  out[2] = right + reach;
  out[3] = bottom + reach;
  return true;
}

}  // namespace tarvo::render::scene
