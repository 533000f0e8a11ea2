// Image files made in the tests: GIFs written with giflib (whole or cut short), an animated
// WebP written with libwebp's animation encoder, and small gradients.
#pragma once

#include <cstdint>
#include <vector>

namespace tarvo::render::codecs::testing {

struct GifFrameSpec {
  uint8_t colour;  // palette index filling the frame's rectangle
  int left, top, width, height;
  int delayCs;  // centiseconds
  int disposal;
};

// A 4×4 GIF over a four-colour palette (0 black, 1 red, 2 green, 3 blue; 3 transparent),
// looping forever when `loop`.
std::vector<uint8_t> makeGif(const std::vector<GifFrameSpec>& frames, bool loop);

// Two 4×4 frames (red, then a green 2×2 square at 1,1 over it), 80 and 120 ms, looping twice.
std::vector<uint8_t> makeAnimatedWebp();

// Unpremultiplied RGBA with a smooth gradient, opaque.
std::vector<uint8_t> gradient(int width, int height);

}  // namespace tarvo::render::codecs::testing
