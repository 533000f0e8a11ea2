/*
 * Turns the doubles a script wrote into typed shadow records for one slot. Setting a list first
 * rejects a bad count or slot, then stamps the slot as changed, and only then rebuilds its list
 * from empty. Scripts can write any double, so integers and handles pass through saturating
 * helpers.
 */
#include "layout/shadow_lists.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace tarvo::render::layout {
namespace {

// Saturating, NaN as 0.
std::int32_t toInt(double v) {
  // NaN is the one value unequal to itself; casting it or an out-of-range double would be
  // undefined behaviour.
  if (v != v) return 0;
  if (v >= 2147483647.0) return std::numeric_limits<std::int32_t>::max();
  if (v <= -2147483648.0) return std::numeric_limits<std::int32_t>::min();
  return static_cast<std::int32_t>(v);
}

std::uint32_t toHandle(double v) {
  if (v != v || v <= -1) return 0;
  if (v >= 4294967296.0) return 0xFFFFFFFFu;
  return static_cast<std::uint32_t>(v);
}

// Flags are set when not 0 (NaN counts as set).
std::uint8_t flag(double v) { return v != 0 ? 1 : 0; }

}  // namespace

void ShadowLists::set(std::int32_t slot, std::int32_t count) {
  if (count > kShadowRecords || count < 0 || slot < 0) return;
  stamps_.retainedChanged(scene_, slot);
  // A count of 0 still grows the table, so the slot then has an empty list, not none.
  if (static_cast<std::size_t>(slot) >= lists_.size()) lists_.resize(static_cast<std::size_t>(slot) + 1);
  std::vector<BoxShadowRecord>& list = lists_[static_cast<std::size_t>(slot)];
  list.clear();  // drops every mask filter reference
  for (std::int32_t i = 0; i < count; ++i) {
    const double* in = input_.data() + static_cast<std::ptrdiff_t>(i) * kShadowRecordDoubles;
    BoxShadowRecord r;
    r.kind = toInt(in[0]);
    r.red = static_cast<float>(in[1]);
    r.green = static_cast<float>(in[2]);
    r.blue = static_cast<float>(in[3]);
    r.alpha = static_cast<float>(in[4]);
    // Double 5 has two meanings: a parameter for layer and elevation shadows, a mask filter handle
    // for other kinds. NaN or a value below 1 gives no filter.
    if (r.kind == shadow_kind::kLayer || r.kind == shadow_kind::kElevation) {
      r.parameter = in[5];
    } else if (in[5] >= 1 && lookup_) {
      r.maskFilter = lookup_(toHandle(in[5]));
    }
    r.antiAlias = flag(in[6]);
    r.clipOut = flag(in[7]);
    r.plainRoundedRect = flag(in[8]);
    r.followAlpha = flag(in[9]);
    r.collapseSkip = flag(in[10]);
    r.offsetX = in[11];
    r.offsetY = in[12];
    r.spread = in[13];
    r.further = {in[14], in[15], in[16], in[17]};
    r.smoothing = in[18];
    r.cornerStyle = toInt(in[19]);
    r.layerScale = in[20];
    list.push_back(std::move(r));
  }
}

}  // namespace tarvo::render::layout
