// Drawing a Lottie frame into the drawing layer: the animation is centred and scaled to fit the
// destination (drawn at its own size at (0, 0) without one), its frame made at the device size of
// that rectangle so nothing is magnified, and drawn as an image clipped to the rectangle.
#pragma once

#include <cstdint>
#include <functional>
#include <vector>

#include "gfx/canvas.h"
#include "gfx/geometry.h"

namespace tarvo::render::media::lottie {

// The frame at width × height, premultiplied RGBA; empty when it cannot be made.
using FramePixels = std::function<std::vector<uint8_t>(int width, int height)>;

// The largest frame side drawn; a larger device rectangle draws nothing.
constexpr int kMaxFrameSide = 16384;

void drawFrameFitted(gfx::Canvas& canvas, float width, float height, const gfx::Rect* destination,
                     const FramePixels& frame);

}  // namespace tarvo::render::media::lottie
