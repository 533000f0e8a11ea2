/*
 * Resets the glass state at the start of a frame and supplies backdrop images to the glass
 * operations painted in it. programFrame runs first and drops the snapshots, probes and last
 * capture, then frame empties the record that later painting fills. During painting, frameSnapshot
 * returns an image already taken for the same region and content, or has regionSnapshot take one
 * and keeps it for later operations. Effect fills stored in the record are turned into shaders by
 * effectFillShader and queried by effectFillAppearance.
 */
#include "glass/glass_frame.h"

#include <algorithm>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

#include "gfx/shaders.h"

#include "runtime/conversions.h"

namespace tarvo::render::glass {

void GlassFrameState::clearTransient() {
  snapshots.clear();
  probeImages.clear();
  probeRecords.clear();
}

void GlassFrameState::programFrame(std::uint32_t surfaceHandle, double key, double scale, double value) {
  surface = surfaceHandle;
  surfaceKey = key;
  deviceScale = scale;
  frameValue = value;
  clearTransient();
  programs_.clearAppearance();
  lastCapture.image = nullptr;
  lastCapture.key.clear();
  programs_.moving = 0;
}

// Writes the record's own key and value, which are separate from the members of the same names set
// by programFrame. Regions and effect fills are emptied here, so they must be published after this
// call.
void GlassFrameState::frame(double key, double value) {
  record.surfaceKey = key;
  record.frameValue = value;
  record.effectFills.clear();
  record.moved = 0;
  record.regions.clear();
}

gfx::Ref<gfx::Shader> effectFillShader(const EffectFillEntry& entry, double a, double b) {
  if (!entry.image || !entry.effect) return nullptr;
  gfx::Ref<gfx::Shader> image =
      gfx::ImageShader::make(entry.image, gfx::TileMode::kClamp, gfx::TileMode::kClamp, gfx::SamplingOptions::linear());
  if (!image) return nullptr;
  // Works on a copy, so the entry keeps its own uniforms 2 and 3 and can be drawn again with
  // another size or centre.
  std::array<float, 15> values = entry.floats;
  values[2] = static_cast<float>(a);
  values[3] = static_cast<float>(b);
  std::vector<std::uint8_t> bytes(sizeof(values));
  std::memcpy(bytes.data(), values.data(), bytes.size());
  std::string error;
  return entry.effect->makeShader(std::move(bytes), {image}, nullptr, &error);
}

// Answers -1 for a key without an effect fill, so callers can tell a missing entry from a stored
// value of 0.
double GlassFrameState::effectFillAppearance(double key) const {
  const auto it = record.effectFills.find(key);
  return it == record.effectFills.end() ? -1.0 : static_cast<double>(it->second.floats[14]);
}

gfx::Ref<gfx::Image> regionSnapshot(SnapshotSurface* surface, std::int32_t x, std::int32_t y, std::int32_t width,
                                    std::int32_t height, const gfx::Image* tenant, double scale) {
  if (!surface || width <= 0 || height <= 0) return nullptr;
  constexpr std::int64_t kMax = std::numeric_limits<std::int32_t>::max();
  // Adding in 64 bits avoids signed overflow, and the cap brings the edge back into range: x
  // 2147483600 with width 100 ends at 2147483647.
  const std::int64_t right = std::min<std::int64_t>(std::int64_t{x} + width, kMax);
  const std::int64_t bottom = std::min<std::int64_t>(std::int64_t{y} + height, kMax);
  if (tenant) {
    const double s = scale;
    // The region is scaled into the tenant's pixels while the result keeps the requested size: x
    // 10, width 20 at scale 2 reads 20 to 60 into an image 20 wide. Surface bounds do not clip
    // this path.
    const gfx::Rect source = gfx::Rect::makeLTRB(static_cast<float>(x * s), static_cast<float>(y * s),
                                                 static_cast<float>(static_cast<double>(right) * s),
                                                 static_cast<float>(static_cast<double>(bottom) * s));
    return surface->tenantSnapshot(*tenant, source, width, height);
  }
  // Clips to the surface, so the image can be smaller than requested: x -5 with width 20 gives
  // columns 0 to 15. A region wholly outside yields null.
  const std::int32_t l = std::max(x, 0), t = std::max(y, 0);
  const auto r = static_cast<std::int32_t>(std::min<std::int64_t>(right, surface->width()));
  const auto b = static_cast<std::int32_t>(std::min<std::int64_t>(bottom, surface->height()));
  if (r <= l || b <= t) return nullptr;
  return surface->snapshot(gfx::IRect::makeLTRB(l, t, r, b));
}

gfx::Ref<gfx::Image> GlassFrameState::frameSnapshot(SnapshotSurface* frameSurface, std::int32_t x, std::int32_t y,
                                                    std::int32_t width, std::int32_t height, const GlassOp& op) {
  // Operands past the end of the list read as 0, so an operation with a short list simply has no
  // tenant and no explicit key.
  const auto operand = [&op](std::size_t k) { return k < op.operands.size() ? op.operands[k] : 0.0; };
  const gfx::Image* tenant = nullptr;
  double tenantScale = 1.0;
  if ((op.code == 4 || op.code == 9) && operand(21) != 0) {
    const GlassTenant* entry = programs_.findTenant(surfaceKey);
    if (!entry || !entry->image) return nullptr;
    tenant = entry->image.get();
    tenantScale = entry->scale;
  }
  double explicitKey = 0;
  if (op.code == 4 && operand(34) != 0) explicitKey = operand(14);
  if (op.code == 9 && operand(53) != 0) explicitKey = operand(55);
  // An explicit key stands in for the content generation, so drawing to the surface in between
  // does not force a new snapshot. Without one, or when the key operand is itself 0, the
  // generation must match.
  const std::uint32_t generation = explicitKey != 0 || !frameSurface ? 0 : frameSurface->generation();

  for (const GlassSnapshot& entry : snapshots) {
    // The surface is not part of the match, so the list must be cleared when the painted surface
    // changes, as programFrame does. The tenant pointer is compared, not dereferenced.
    if (entry.x == x && entry.y == y && entry.width == width && entry.height == height && entry.tenant == tenant &&
        entry.tenantScale == tenantScale && entry.generation == generation && entry.explicitKey == explicitKey &&
        entry.words[0] == -1 && entry.words[1] == -1 && entry.image)
      return entry.image;
  }
  gfx::Ref<gfx::Image> image = regionSnapshot(frameSurface, x, y, width, height, tenant, tenantScale);
  // A failure is not stored, so the next operation asking for the region tries again.
  if (!image) return nullptr;
  GlassSnapshot entry;
  entry.x = x;
  entry.y = y;
  entry.width = width;
  entry.height = height;
  entry.tenant = tenant;
  entry.tenantScale = tenantScale;
  entry.generation = generation;
  entry.explicitKey = explicitKey;
  entry.image = image;
  snapshots.push_back(std::move(entry));
  return image;
}

}  // namespace tarvo::render::glass
