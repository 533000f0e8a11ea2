// Drawing a Lottie frame into the drawing layer: the animation is centred and scaled to fit the
// destination (drawn at its own size at (0, 0) without one), its frame made at the device size of
// that rectangle so nothing is magnified, and drawn as an image clipped to the rectangle. The
// image may live only natively: a frame the player made there is drawn by its handle.
#pragma once

#include <cstdint>
#include <functional>

#include "gfx/canvas.h"
#include "gfx/geometry.h"
#include "gfx/image.h"

namespace tarvo::render::media::lottie {

// The frame as an image of width × height; null when it cannot be made.
using FrameImage = std::function<gfx::Ref<gfx::Image>(int width, int height)>;

// The largest frame side drawn; a larger device rectangle draws nothing.
constexpr int kMaxFrameSide = 16384;

void drawFrameFitted(gfx::Canvas& canvas, float width, float height, const gfx::Rect* destination,
                     const FrameImage& frame);

}  // namespace tarvo::render::media::lottie
