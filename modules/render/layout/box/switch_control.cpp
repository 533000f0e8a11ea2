/*
 * Lays out and paints a switch from two nine-patch images, a track and a thumb. Painting turns the
 * scale into a density, loads the matching records if they are not loaded yet, computes both
 * rectangles in whole device pixels, and then draws the track with the thumb over it. Layout sums
 * are kept in 64 bits and clamped at the end, so extreme sizes saturate instead of wrapping. The
 * records belong to the caller and act as the image cache between paints.
 */
#include "layout/box/switch_control.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "gfx/color_filters.h"

namespace tarvo::render::box {
namespace {

// Truncates toward zero. The range is tested first because converting an out-of-range double to an
// integer is undefined; NaN becomes 0.
std::int32_t saturate(double v) {
  if (std::isnan(v)) return 0;
  if (v >= double(std::numeric_limits<std::int32_t>::max())) return std::numeric_limits<std::int32_t>::max();
  if (v <= double(std::numeric_limits<std::int32_t>::min())) return std::numeric_limits<std::int32_t>::min();
  return static_cast<std::int32_t>(v);
}

// Halves away from zero, saturating.
std::int32_t roundSaturating(double v) { return saturate(std::round(v)); }

std::int32_t clampToInt(std::int64_t v) {
  return static_cast<std::int32_t>(
      std::clamp<std::int64_t>(v, std::numeric_limits<std::int32_t>::min(), std::numeric_limits<std::int32_t>::max()));
}

gfx::Ref<gfx::ColorFilter> tint(const float color[4]) {
  auto channel = [](float c) { return gfx::Color(std::lround(std::clamp(c, 0.f, 1.f) * 255)); };
  const gfx::Color argb =
      (channel(color[3]) << 24) | (channel(color[0]) << 16) | (channel(color[1]) << 8) | channel(color[2]);
  return gfx::BlendColorFilter::make(gfx::Color4f::fromARGB(argb), gfx::BlendMode::kModulate);
}

// The records run parallel to the table, so one index serves both. A record whose load failed has
// no image and is tried again on the next call.
NinePatchRecord* loaded(NinePatchTable table, NinePatchRecord* records, std::int32_t dpi, const PngDecoder& decode) {
  const int index = pickNinePatchDensity(table, dpi);
  NinePatchRecord& record = records[index];
  if (!record.image) loadNinePatch(table[index], record, decode);
  return record.image ? &record : nullptr;
}

}  // namespace

std::int32_t switchDpi(double scale) { return roundSaturating(160 * scale); }

SwitchLayout layoutSwitch(const NinePatchRecord& track, const NinePatchRecord& thumb, std::int32_t dpi,
                          const SwitchControl& control) {
  auto trackScaled = [&](std::int32_t v) -> std::int64_t { return scaleForDensity(v, dpi, track.density); };
  auto thumbScaled = [&](std::int32_t v) -> std::int64_t { return scaleForDensity(v, dpi, thumb.density); };
  const std::int64_t padL = trackScaled(track.padLeft), padT = trackScaled(track.padTop),
                     padR = trackScaled(track.padRight), padB = trackScaled(track.padBottom);
  const std::int64_t trackH = trackScaled(track.image ? track.image->height() : 0);
  const std::int64_t tpadL = thumbScaled(thumb.padLeft), tpadR = thumbScaled(thumb.padRight);
  const std::int64_t lbL = thumbScaled(thumb.boundsLeft), lbT = thumbScaled(thumb.boundsTop),
                     lbR = thumbScaled(thumb.boundsRight), lbB = thumbScaled(thumb.boundsBottom);
  const std::int64_t thumbW = thumbScaled(thumb.image ? thumb.image->width() : 0);
  const std::int64_t thumbH = thumbScaled(thumb.image ? thumb.image->height() : 0);

  const std::int64_t boxW = roundSaturating(control.width * control.scale);
  const std::int64_t boxH = roundSaturating(control.height * control.scale);
  const std::int64_t maxH = std::max(trackH, thumbH);
  // The two halves are truncated separately: a box of 30 and an image height of 21 give 15 - 10 =
  // 5, where (30 - 21) / 2 would give 4.
  const std::int64_t top = boxH / 2 - maxH / 2;

  // S is the switch's full width: at each side the larger of track padding and thumb bounds, plus
  // twice the thumb's width without its padding. With no padding or bounds and a thumb 20 wide, S
  // is 40.
  const std::int64_t S = std::max(padR, lbR) + std::max(padL, lbL) + 2 * (thumbW - tpadL - tpadR);
  const std::int64_t extra = std::max<std::int64_t>(lbL - padL, 0);
  // Left to right, the switch ends at the box's right edge; right to left, it begins at the left.
  // A box 50 wide with S = 40 and no extra starts at 10 or at 0.
  const std::int64_t start = control.rightToLeft ? extra : boxW + extra - S;

  SwitchLayout out;
  out.track =
      gfx::IRect::makeLTRB(clampToInt(start + extra), clampToInt(top + std::max<std::int64_t>(lbT - padT, 0)),
                           clampToInt((control.rightToLeft ? S : boxW) - 2 * std::max<std::int64_t>(lbR - padR, 0)),
                           clampToInt(top + maxH - std::max<std::int64_t>(lbB - padB, 0)));

  // Right to left mirrors the position, so 0 puts the thumb at the right end. The position is not
  // clamped, and a value outside 0 to 1 carries the thumb past the ends.
  const double p = control.rightToLeft ? 1 - control.position : control.position;
  const std::int64_t travel = S + tpadL + tpadR - padL - padR - lbL - lbR - thumbW;
  // Adding 0.5 and truncating rounds to the nearest pixel: travel 20 at position 0.33 is 6.6, so
  // 7. A NaN position gives offset 0.
  const std::int64_t offset = saturate(std::trunc(static_cast<float>(travel) * static_cast<float>(p) + 0.5f));
  const std::int64_t base = start + padL + offset;
  // The base is where the thumb's content begins, so its image starts earlier by its left padding.
  // With zero padding, start 10 and travel 20, a thumb 20 wide runs from 10 to 30 at position 0
  // and from 30 to 50 at position 1.
  out.thumb = gfx::IRect::makeLTRB(clampToInt(base - tpadL), clampToInt(top), clampToInt(base - tpadL + thumbW),
                                   clampToInt(top + maxH));
  return out;
}

std::int32_t paintSwitch(gfx::Canvas* canvas, const SwitchControl& control, SwitchImages& images) {
  // Written as negated comparisons so that NaN is rejected along with zero and negative sizes.
  if (canvas == nullptr || !(control.width > 0) || !(control.height > 0) || !(control.scale > 0)) return 0;
  const std::int32_t dpi = switchDpi(control.scale);
  const int variant = control.thumbVariant == 0 ? 0 : 1;
  // Both images are loaded before the canvas is touched, so a failure leaves nothing half drawn.
  NinePatchRecord* track = loaded(images.track, images.trackRecords, dpi, images.decode);
  NinePatchRecord* thumb = loaded(images.thumbs[variant], images.thumbRecords[variant], dpi, images.decode);
  if (track == nullptr || thumb == nullptr) return 0;
  const SwitchLayout layout = layoutSwitch(*track, *thumb, dpi, control);

  gfx::Paint paint;
  paint.setAntiAlias(true);
  canvas->save();
  // The offset is in units and must come before the scaling. The inverse scale then lets the
  // nine-patches be placed in device pixels.
  canvas->translate(static_cast<float>(control.x), static_cast<float>(control.y));
  canvas->scale(static_cast<float>(1 / control.scale), static_cast<float>(1 / control.scale));
  paint.setColorFilter(tint(control.trackColor));
  drawNinePatch(*canvas, *track, dpi, layout.track.left, layout.track.top, layout.track.right, layout.track.bottom,
                paint);
  paint.setColorFilter(tint(control.thumbColor));
  drawNinePatch(*canvas, *thumb, dpi, layout.thumb.left, layout.thumb.top, layout.thumb.right, layout.thumb.bottom,
                paint);
  canvas->restore();
  return 1;
}

}  // namespace tarvo::render::box
