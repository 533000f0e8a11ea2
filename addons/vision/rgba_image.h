#pragma once
// RGBA pixel buffers as the recognisers read them: one luminance byte per pixel.

#include <cstdint>
#include <optional>
#include <vector>

namespace tarvo::vision {

// An RGBA buffer in the caller's memory: rows top to bottom, no padding, bytes R, G, B, A.
struct RgbaView {
  const std::uint8_t* bytes = nullptr;
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  bool premultiplied = false;
};

// An 8-bit grey image, rows top to bottom without padding.
struct GreyImage {
  int width = 0;
  int height = 0;
  std::vector<std::uint8_t> pixels;
};

// The luminance of one pixel laid over white, so that transparent areas read as paper
// and a code drawn on a transparent canvas keeps its contrast.
std::uint8_t luminanceOverWhite(std::uint8_t r, std::uint8_t g, std::uint8_t b, std::uint8_t a, bool premultiplied);

// The buffer as a grey image, turned upright by the EXIF orientation (1 to 8) that says how
// its rows map onto the upright picture. Nothing when the image cannot be made (no bytes,
// sizes the recognisers cannot address, orientation out of range, no memory).
std::optional<GreyImage> makeUprightGreyImage(const RgbaView& view, std::uint32_t orientation = 1);

}  // namespace tarvo::vision
