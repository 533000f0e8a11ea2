#include "scene/pictures/motion_cache.h"

#include <cmath>
#include <limits>

#include "gfx/canvas.h"
#include "gfx/surface.h"

namespace tarvo::render::scene {
namespace {

// NaN gives 0; out of range saturates.
std::int64_t saturating(double value) {
  if (value != value) return 0;
  if (value >= 2147483647.0) return std::numeric_limits<std::int32_t>::max();
  if (value <= -2147483648.0) return std::numeric_limits<std::int32_t>::min();
  return static_cast<std::int64_t>(value);
}

}  // namespace

MotionValue& MotionCache::entry(std::vector<MotionEntry>& list, const gfx::Ref<gfx::Picture>& picture) {
  for (MotionEntry& e : list) {
    if (e.picture.get() == picture.get()) return e.value;
  }
  list.push_back({picture, {}});
  return list.back().value;
}

void MotionCache::release(MotionValue& value) {
  if (value.image) total_ -= value.bytes;
  value.image = nullptr;
  value.bytes = 0;
  value.scale = 0;
}

void MotionCache::release(std::vector<MotionEntry>& list) {
  for (MotionEntry& e : list) release(e.value);
  list.clear();
}

bool MotionCache::draw(WalkState& state, MotionValue& value, const MotionOperation& op, double x, double y) {
  if (!std::isfinite(op.left) || op.picture == nullptr) return false;
  const double s = state.deviceScale;
  if (value.image && value.scale != s) release(value);

  const float left = static_cast<float>(std::floor(s * op.left) / s);
  const float top = static_cast<float>(std::floor(s * op.top) / s);
  const float right = static_cast<float>(std::ceil(s * op.right) / s);
  const float bottom = static_cast<float>(std::ceil(s * op.bottom) / s);
  if (!(left < right) || !(top < bottom)) return false;

  if (!value.image) {
    // The snapped edges are whole device pixels apart; kept as floats, their difference times
    // the scale can fall just short of that whole number, and cutting it off would make the
    // image a pixel narrower than the rectangle it is drawn into: resampled, blurred by a
    // pixel and drawn through the filtered path on every frame. The nearest whole number is
    // the size.
    const std::int64_t w = saturating(std::round(s * (static_cast<double>(right) - left)));
    const std::int64_t h = saturating(std::round(s * (static_cast<double>(bottom) - top)));
    if (w <= 0 || h <= 0 || static_cast<double>(w) > maximumEdge_ || static_cast<double>(h) > maximumEdge_) {
      return false;
    }
    const double bytes = 4.0 * static_cast<double>(w) * static_cast<double>(h);
    if (total_ + bytes > settings_.layerBudget) return false;
    if (backend_ == nullptr) return false;
    gfx::Ref<gfx::Surface> surface = gfx::Surface::makeRaster(backend_, static_cast<int>(w), static_cast<int>(h));
    if (!surface) return false;
    gfx::Canvas* canvas = surface->getCanvas();
    canvas->clear(gfx::Color4f{0, 0, 0, 0});
    canvas->scale(static_cast<float>(s), static_cast<float>(s));
    canvas->translate(-left, -top);
    canvas->drawPicture(op.picture);
    gfx::Ref<gfx::Image> image = surface->makeImageSnapshot();
    if (value.image) release(value);
    if (!image) return false;
    value.image = image;
    value.bytes = bytes;
    value.scale = s;
    total_ += bytes;
    if (state.census != nullptr) {
      state.census[6] += 1;
      state.census[7] += bytes;
    }
  }

  gfx::Canvas* canvas = state.canvas;
  canvas->save();
  canvas->translate(static_cast<float>(x), static_cast<float>(y));
  if (inspection_) inspection_(canvas, value.image->uniqueId(), gfx::Rect::makeLTRB(left, top, right, bottom));
  canvas->drawImageRect(value.image.get(), gfx::Rect::makeLTRB(left, top, right, bottom),
                        gfx::SamplingOptions::linear());
  canvas->restore();
  settings_.pending = 1;
  return true;
}

}  // namespace tarvo::render::scene
