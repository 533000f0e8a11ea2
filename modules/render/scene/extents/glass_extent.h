// Which rectangle a node's glass effect covers: its glass rectangle (with animated overrides)
// and that rectangle widened by its shadows and the reach of its operations.
#pragma once

#include <cstdint>

#include "anim/glass_anim_params.h"
#include "glass/glass_records.h"

namespace tarvo::render::scene {

struct GlassInputs {
  const glass::GlassRecords& records;
  const anim::GlassAnimParams& overrides;
  // Set to 1 by every glass rectangle query.
  std::uint8_t& rectUsed;
};

// x, y, width, height of the node's glass when its record is valid and carries the key.
bool glassRect(const GlassInputs& glass, std::int32_t slot, double out[4], double key);
// left, top, right, bottom: the glass rect grown by its shadows and its operations' reach.
bool shadowedRect(const GlassInputs& glass, std::int32_t slot, double out[4], double key);

}  // namespace tarvo::render::scene
