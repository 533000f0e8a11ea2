// Three successive box blurs of an alpha channel: a fast stand-in for a Gaussian.
#pragma once

#include <array>
#include <cstdint>
#include <span>

namespace tarvo::frame {

// Extents of one box window: values to the left and to the right of the centre.
struct BoxPass {
  int left = 0, right = 0;
  friend bool operator==(const BoxPass&, const BoxPass&) = default;
};

// Box size for a blur radius (at least 2).
int boxSize(float blur);

// The three windows for a box size: d, d, d when odd; d, d, d + 1 when even.
std::array<BoxPass, 3> boxPasses(int size);

// One running-sum pass over a line; the ends are extended with their values.
void boxPass(std::span<const int64_t> in, std::span<int64_t> out, BoxPass pass);

// Blurs the alpha bytes (the fourth byte of each BGRA pixel, rows of 4 × width bytes)
// in place, first along rows then along columns. Colour bytes are not touched.
void blurAlpha(std::span<uint8_t> pixels, int width, int height, float blur);

}  // namespace tarvo::frame
