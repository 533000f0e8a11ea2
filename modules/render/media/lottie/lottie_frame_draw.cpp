/*
 * Fits the animation's rectangle into the destination, maps it through the canvas matrix to find
 * the pixel size, asks the callback for a frame of that size and draws it. Each early return comes
 * before the canvas is saved.
 */
#include "media/lottie/lottie_frame_draw.h"

#include <algorithm>
#include <cmath>

namespace tarvo::render::media::lottie {

void drawFrameFitted(gfx::Canvas& canvas, float width, float height, const gfx::Rect* destination,
                     const FrameImage& frame) {
  gfx::Rect fit = gfx::Rect::makeWH(width, height);
  if (destination) {
    const float scale = std::min(destination->width() / width, destination->height() / height);
    // Negated so that a NaN scale returns as well as a zero or negative one.
    if (!(scale > 0)) return;
    const float w = width * scale, h = height * scale;
    // A 200 × 100 animation in a 100 × 100 destination scales by 0.5 to 100 × 50, placed 25 below
    // the top.
    fit = gfx::Rect::makeXYWH(destination->left + (destination->width() - w) / 2,
                              destination->top + (destination->height() - h) / 2, w, h);
  }
  const gfx::Rect device = canvas.getTotalMatrix().mapRect(fit);
  // Also rejects NaN sides, and keeps the casts to int below in range.
  if (!(device.width() <= kMaxFrameSide && device.height() <= kMaxFrameSide)) return;
  const int pw = std::max(1, int(std::ceil(device.width()))), ph = std::max(1, int(std::ceil(device.height())));
  const gfx::Ref<gfx::Image> image = frame(pw, ph);
  if (!image || image->width() != pw || image->height() != ph) return;
  const int saved = canvas.save();
  canvas.clipRect(fit);
  canvas.drawImageRect(image.get(), fit, gfx::SamplingOptions::linear());
  canvas.restoreToCount(saved);
}

}  // namespace tarvo::render::media::lottie
