/*
 * Paints a box that shows the surface's earlier pixels through a blur and a material shader, and
 * packs the arguments of a glass call. paintMaterialBox first records movement and damage, then
 * scales the uniforms and the blur by the intensity, finds the surface pixels the box needs,
 * snapshots them and draws the shaded result clipped to the box. One uniform decides whether the
 * blur is applied by that final draw or beforehand on a cached surface. Records, blur filters and
 * downsample surfaces come from the services and are reused between calls.
 */
#include "scene/paint/material_box.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "gfx/color_filters.h"
#include "gfx/image_filters.h"
#include "gfx/rrect.h"
#include "gfx/shaders.h"
#include "runtime/fatal.h"

namespace tarvo::render::scene {
namespace {

// The device scale as a divisor: 0 counts as 1.
double divisor(double scale) { return scale == 0 ? 1 : scale; }

// Turns device pixels into the units damage is kept in: at a scale of 2, an edge at 300 becomes
// 150.
DamageRect scaledDown(double l, double t, double r, double b, double scale) {
  const double d = divisor(scale);
  return DamageRect::of(l / d, t / d, r / d, b / d);
}

// 1 and 128 give 128, and 129 gives 256.
std::int32_t roundUp128(std::int32_t v) { return (v + 127) / 128 * 128; }

}  // namespace

// The slot must not be negative, as it is cast to an unsigned index. Growing may move the records,
// so a reference should not be held across a later call.
MaterialRecord& MaterialTable::grow(std::int32_t slot) {
  if (static_cast<std::size_t>(slot) >= records_.size()) records_.resize(static_cast<std::size_t>(slot) + 1);
  return records_[static_cast<std::size_t>(slot)];
}

// Keeps at most two surfaces, dropping the one used longest ago. Sizes are rounded first, so
// requests for 200 x 90 and 250 x 100 on one source share a 256 x 128 surface. The returned
// pointer is borrowed and lasts until its entry is evicted, and a reused surface still holds its
// old pixels.
gfx::Surface* DownsampleSurfaces::surface(gfx::Surface& source, std::int32_t width, std::int32_t height) {
  const std::int32_t w = roundUp128(width), h = roundUp128(height);
  for (Entry& e : entries_) {
    if (e.source.get() == &source && e.width == w && e.height == h) {
      e.stamp = ++clock_;
      return e.cache.get();
    }
  }
  gfx::Ref<gfx::Surface> made = source.makeSurface(w, h);
  if (!made) return nullptr;
  if (entries_.size() > 1) {
    const auto oldest = std::min_element(entries_.begin(), entries_.end(),
                                         [](const Entry& a, const Entry& b) { return a.stamp < b.stamp; });
    entries_.erase(oldest);
  }
  // Holding a reference to the source keeps its address from being reused by another surface,
  // which the pointer comparison above would take for the same one.
  entries_.push_back({gfx::Ref<gfx::Surface>::retain(&source), std::move(made), w, h, ++clock_});
  return entries_.back().cache.get();
}

std::array<float, kMaterialUniforms> materialUniforms(const std::array<float, kMaterialUniforms>& set,
                                                      double intensity) {
  std::array<float, kMaterialUniforms> u = set;
  const float k = static_cast<float>(intensity);
  u[4] *= k;
  u[6] *= k;
  u[10] *= k;
  // This uniform fades towards 1, where the three above fade towards 0: a set value of 1.8 at
  // intensity 0.5 gives 1.4.
  u[5] = 1 + k * (set[5] - 1);
  return u;
}

std::optional<MaterialBackdrop> materialBackdropRect(const MaterialRecord& record, const NodePaintRect& r, double sigma,
                                                     double sx, double tx, double sy, double ty, double surfaceWidth,
                                                     double surfaceHeight) {
  MaterialBackdrop b;
  // A sigma of 4 gives a reach of 12. The reach is returned even when the record's flag turns the
  // outset off, because the final draw uses it too.
  b.reach = std::ceil(3 * sigma);
  const double outset = (record.flags & material_flag::kNoBlurOutset) != 0 ? 0 : b.reach;
  // A positive inset below half the width pulls the left and right edges inwards; any other value
  // leaves them at the blur outset. With x 10, width 100, scale 2 and no translation, an inset of
  // 20 gives 60 to 180, while an outset of 12 gives 0, clamped from -4, to 244.
  const double inset = record.inset != 0 && !(record.inset < 0) && record.inset < r.width / 2 ? record.inset : -outset;
  b.left = std::max(std::floor((r.x + inset) * sx + tx), 0.0);
  b.right = std::min(std::ceil((r.x + r.width - inset) * sx + tx), surfaceWidth);
  b.top = std::max(std::floor((r.y - outset) * sy + ty), 0.0);
  b.bottom = std::min(std::ceil((r.y + r.height + outset) * sy + ty), surfaceHeight);
  // The negated tests reject NaN edges as well as a rectangle that lies off the surface.
  if (!(b.left < b.right) || !(b.top < b.bottom)) return std::nullopt;
  return b;
}

void paintMaterialBox(MaterialServices& services, WalkState& state, std::int32_t slot, const NodePaintRect& r,
                      double opacity) {
  MaterialRecord* record = services.table.record(slot);
  if (record == nullptr || !record->effect) tarvo_native_fail("a material box without its record");
  ++state.leafCount;
  if (slot >= 0 && services.stamp) services.stamp(slot);

  gfx::Canvas& canvas = *state.canvas;
  const gfx::Matrix m = canvas.getTotalMatrix();
  const std::int32_t flags = state.activeFlags();
  // Walks with this bit set neither compare against the remembered opacity and matrix nor update
  // them, so the next walk without it still compares with the last one that counted.
  if ((flags & 0x1) == 0) {
    // The seen flag keeps a first paint, which has nothing to compare with, from forcing full
    // damage.
    if (state.clip != nullptr && state.damageAccumulator != 0 && record->seen) {
      bool moved = record->lastOpacity != opacity;
      for (int k = 0; k < 9; ++k) moved = moved || record->lastMatrix[static_cast<std::size_t>(k)] != m[k];
      if (moved) {
        if (services.damage == nullptr) tarvo_native_fail("a damage accumulator used after its context was disposed");
        services.damage->accumulator(state.damageAccumulator).forceFull = 1;
      }
    }
    record->lastOpacity = opacity;
    for (int k = 0; k < 9; ++k) record->lastMatrix[static_cast<std::size_t>(k)] = m[k];
    record->seen = true;
  }

  gfx::Surface* surface = canvas.getSurface();
  // The material is made from pixels already on a surface, so a canvas without one cannot show it.
  // The memory above has been updated by this point.
  if ((flags & kWalkNoMaterials) != 0 || surface == nullptr) return;
  DamageAccumulator* accumulator = nullptr;
  if (state.damageAccumulator != 0) {
    if (services.damage == nullptr) tarvo_native_fail("a damage accumulator used after its context was disposed");
    accumulator = &services.damage->accumulator(state.damageAccumulator);
  }
  if (accumulator != nullptr && r.width > 0 && r.height > 0) {
    const gfx::Rect device = m.mapRect(gfx::Rect::makeXYWH(static_cast<float>(r.x), static_cast<float>(r.y),
                                                           static_cast<float>(r.width), static_cast<float>(r.height)));
    // A box that does not map to finite coordinates damages everything, since its true extent is
    // unknown.
    const bool mapped = std::isfinite(device.left) && std::isfinite(device.top) && std::isfinite(device.right) &&
                        std::isfinite(device.bottom);
    appendPainted(*accumulator,
                  mapped ? scaledDown(device.left, device.top, device.right, device.bottom, state.deviceScale)
                         : DamageRect::whole());
  }
  if ((flags & kWalkMaterialTimeDriven) != 0 && services.seenInTimeDrivenWalk != nullptr) {
    *services.seenInTimeDrivenWalk = 1;
  }

  // Intensity is a percentage capped at 1: 50 gives 0.5 and 150 gives 1.
  const double intensity = std::min(record->intensity / 100, 1.0);
  if (intensity <= 0) return;
  // Even appearance values pick set 0 and the rest set 1, so -2 picks 0, while 3 and 2.5 pick 1.
  const std::size_t set = std::fmod(std::fabs(state.appearance), 2.0) == 0 ? 0 : 1;
  const std::array<float, kMaterialUniforms> uniforms = materialUniforms(record->uniforms[set], intensity);
  const double sigma = intensity * record->blurRadius[set];
  const std::int32_t mirror = (record->flags & material_flag::kMirrorTiling) != 0 ? 1 : 0;
  const std::int32_t downsampleBit = (flags & kWalkMaterialDownsample) != 0 ? 1 : 0;
  gfx::Ref<gfx::ImageFilter> blur = services.blurs.filter(mirror, downsampleBit, sigma);
  if (!blur) return;

  const double sx = m[gfx::Matrix::kScaleX], tx = m[gfx::Matrix::kTransX];
  const double sy = m[gfx::Matrix::kScaleY], ty = m[gfx::Matrix::kTransY];
  const std::optional<MaterialBackdrop> backdrop =
      materialBackdropRect(*record, r, sigma, sx, tx, sy, ty, surface->width(), surface->height());
  if (!backdrop) return;
  // The result depends on pixels out to the edge of the backdrop, so that area is recorded as well
  // as the box itself.
  if (accumulator != nullptr) {
    appendPainted(*accumulator,
                  scaledDown(backdrop->left, backdrop->top, backdrop->right, backdrop->bottom, state.deviceScale));
  }
  gfx::IRect area =
      gfx::IRect::makeLTRB(static_cast<std::int32_t>(backdrop->left), static_cast<std::int32_t>(backdrop->top),
                           static_cast<std::int32_t>(backdrop->right), static_cast<std::int32_t>(backdrop->bottom));
  if (!area.intersect(gfx::IRect::makeWH(surface->width(), surface->height()))) return;
  // Taken before this box draws, so it holds what was painted beneath it and not the box's own
  // output.
  gfx::Ref<gfx::Image> snapshot = surface->makeImageSnapshot(area);
  if (!snapshot) return;

  const gfx::TileMode tile = mirror != 0 ? gfx::TileMode::kMirror : gfx::TileMode::kClamp;
  const bool downsampled = uniforms[10] > 0;
  if (downsampled) {
    gfx::Surface* cache = services.downsample.surface(*surface, area.width(), area.height());
    if (cache == nullptr) return;
    gfx::Canvas& into = *cache->getCanvas();
    // The reused surface holds an earlier backdrop, and the rounding makes it larger than the
    // area, so stale pixels would otherwise remain.
    into.clear(gfx::Color4f{0, 0, 0, 0});
    gfx::Paint paint;
    paint.setShader(gfx::ImageShader::make(snapshot, tile, tile, gfx::SamplingOptions{}));
    // This canvas works in device pixels, so the sigma is multiplied by the device scale.
    paint.setImageFilter(services.blurs.filter(0, 0, sigma * state.deviceScale));
    into.drawRect(gfx::Rect::makeWH(static_cast<float>(area.width()), static_cast<float>(area.height())), paint);
    snapshot = cache->makeImageSnapshot(gfx::IRect::makeWH(area.width(), area.height()));
    if (!snapshot) return;
  }

  // The snapshot's pixels back in the node's local space: device = left + u, local =
  // (device - t) / s.
  const gfx::Matrix local =
      gfx::Matrix::makeAll(static_cast<float>(1 / sx), 0, static_cast<float>((area.left - tx) / sx), 0,
                           static_cast<float>(1 / sy), static_cast<float>((area.top - ty) / sy), 0, 0, 1);
  // With an area starting at 60, a translation of 10 and a scale of 2, snapshot pixel 0 lands at
  // (60 - 10) / 2 = 25 in local space.
  gfx::Ref<gfx::Shader> backdropShader = gfx::ImageShader::make(snapshot, tile, tile, gfx::SamplingOptions{}, &local);
  std::vector<std::uint8_t> block(sizeof(float) * kMaterialUniforms);
  std::memcpy(block.data(), uniforms.data(), block.size());
  gfx::Ref<gfx::Shader> material = record->effect->makeShader(std::move(block), {backdropShader}, nullptr, nullptr);
  if (!material) tarvo_native_fail("the material shader failed to build");

  gfx::Paint paint;
  paint.setShader(material);
  gfx::Ref<gfx::ImageFilter> filter = blur;
  // Composing runs the blur first and the matrix on its output. The result is kept in the record
  // under the blur's key alone, so a change of the colour matrix needs the cached filter cleared.
  if ((record->flags & material_flag::kColorMatrix) != 0) {
    const std::int32_t key = blurFilterPlan(mirror, downsampleBit, sigma)->key;
    if (!record->cachedFilter || record->cachedFilterKey != key) {
      record->cachedFilter = gfx::ImageFilters::compose(
          gfx::ImageFilters::colorFilter(gfx::MatrixColorFilter::make(record->colorMatrix)), blur);
      record->cachedFilterKey = key;
    }
    filter = record->cachedFilter;
  }
  // A downsampled snapshot is already blurred, and blurring it again would soften it twice.
  if (!downsampled) paint.setImageFilter(filter);

  const gfx::Rect box = gfx::Rect::makeXYWH(static_cast<float>(r.x), static_cast<float>(r.y),
                                            static_cast<float>(r.width), static_cast<float>(r.height));
  const int saveCount = canvas.save();
  const double radius = record->cornerRadius;
  if (radius == 0 || std::isnan(radius)) {
    canvas.clipRect(box, true);
  } else {
    const float rr = static_cast<float>(radius);
    canvas.clipRRect(gfx::RRect::makeRectXY(box, rr, rr), true);
  }
  const float reach = static_cast<float>(backdrop->reach);
  // The rectangle is larger than the box by the blur's reach, so the soft edge the filter gives it
  // falls outside the clip and the box stays solid up to its border.
  canvas.drawRect(gfx::Rect::makeLTRB(box.left - reach, box.top - reach, box.right + reach, box.bottom + reach), paint);
  canvas.restoreToCount(saveCount);
}

// The slot goes at offset 0 and the doubles follow from offset 8, in the machine's byte order;
// gaps stay zero because the block starts zeroed. The nine matrix values fill 96 to 167, and the
// last value ends at 184, so the block must be at least that long.
std::array<std::uint8_t, kGlassBlockBytes> glassArgumentBlock(const GlassCall& c) {
  std::array<std::uint8_t, kGlassBlockBytes> block{};
  std::memcpy(block.data(), &c.slot, sizeof c.slot);
  const auto put = [&](int offset, double v) { std::memcpy(block.data() + offset, &v, sizeof v); };
  put(8, c.frameTimeA);
  put(16, c.frameTimeB);
  put(24, c.stamp);
  put(32, c.identity);
  put(40, c.deviceScale);
  put(48, c.appearance);
  put(56, c.opacity);
  put(64, c.walkBit0);
  put(72, c.mode);
  put(80, c.width);
  put(88, c.height);
  for (int k = 0; k < 9; ++k) put(96 + 8 * k, c.matrix[static_cast<std::size_t>(k)]);
  put(168, c.x);
  put(176, c.y);
  return block;
}

}  // namespace tarvo::render::scene
