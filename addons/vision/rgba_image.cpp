/*
 * Turns a caller's RGBA buffer into a tightly packed grey image. makeUprightGreyImage rejects
 * unusable sizes first, then walks the upright picture row by row, finds the stored pixel behind
 * each position and has luminanceOverWhite reduce its four bytes to one.
 */
#include "rgba_image.h"

#include <climits>
#include <new>

namespace tarvo::vision {

std::uint8_t luminanceOverWhite(std::uint8_t r, std::uint8_t g, std::uint8_t b, std::uint8_t a, bool premultiplied) {
  const unsigned paper = 255u - a;
  // Straight black at alpha 128 has covered 0 and paper 127, so it reads as 127.
  auto over = [&](unsigned c) -> unsigned {
    // Premultiplied colour may exceed alpha in a malformed buffer; clamp instead of wrapping.
    unsigned covered = premultiplied ? c : (c * a + 127u) / 255u;
    unsigned v = covered + paper;
    return v > 255u ? 255u : v;
  };
  // Rec. 601 weights in 10-bit fixed point.
  unsigned lum = (306u * over(r) + 601u * over(g) + 117u * over(b) + 512u) >> 10;
  // The weights add up to 1024, so equal channels keep their value: (1024 × 127 + 512) >> 10 is
  // 127.
  return static_cast<std::uint8_t>(lum > 255u ? 255u : lum);
}

std::optional<GreyImage> makeUprightGreyImage(const RgbaView& view, std::uint32_t orientation) {
  if (view.bytes == nullptr || view.width == 0 || view.height == 0) return std::nullopt;
  if (orientation < 1 || orientation > 8) return std::nullopt;
  // The recognisers index pixels with int; a row of RGBA must stay addressable too.
  if (view.width > INT_MAX / 4 || view.height > INT_MAX) return std::nullopt;
  // Widened before multiplying: 65536 × 65536 would wrap to 0 in 32 bits and pass the next check.
  const std::uint64_t count = std::uint64_t(view.width) * view.height;
  if (count > std::uint64_t(INT_MAX)) return std::nullopt;

  const bool swapsAxes = orientation >= 5;
  GreyImage image;
  image.width = static_cast<int>(swapsAxes ? view.height : view.width);
  image.height = static_cast<int>(swapsAxes ? view.width : view.height);
  try {
    image.pixels.resize(static_cast<std::size_t>(count));
  } catch (const std::bad_alloc&) {
    return std::nullopt;
  }

  const std::int64_t w = view.width, h = view.height;
  for (std::int64_t uy = 0; uy < image.height; ++uy) {
    for (std::int64_t ux = 0; ux < image.width; ++ux) {
      std::int64_t sx = 0, sy = 0;  // the stored pixel shown at upright (ux, uy)
      // With orientation 6 and a stored 3 × 2 image, the upright one is 2 × 3 and its (0, 0) shows
      // stored (0, 1), the bottom-left pixel.
      switch (orientation) {
        case 1:
          sx = ux;
          sy = uy;
          break;
        case 2:
          sx = w - 1 - ux;
          sy = uy;
          break;
        case 3:
          sx = w - 1 - ux;
          sy = h - 1 - uy;
          break;
        case 4:
          sx = ux;
          sy = h - 1 - uy;
          break;
        case 5:
          sx = uy;
          sy = ux;
          break;
        case 6:
          sx = uy;
          sy = h - 1 - ux;
          break;
        case 7:
          sx = w - 1 - uy;
          sy = h - 1 - ux;
          break;
        default:
          sx = w - 1 - uy;
          sy = ux;
          break;  // 8
      }
      // Stored rows stay w pixels long even when the axes swap, so image.width would be the wrong
      // stride here.
      const std::uint8_t* p = view.bytes + (sy * w + sx) * 4;
      image.pixels[static_cast<std::size_t>(uy * image.width + ux)] =
          luminanceOverWhite(p[0], p[1], p[2], p[3], view.premultiplied);
    }
  }
  return image;
}

}  // namespace tarvo::vision
