/*
 * Checks that a picture's buffer matches its geometry, encodes it as PNG and writes the bytes out.
 * Encoding comes first, so a refused picture never reaches the file.
 */
#include "tarvo/capture/png_file.h"

#include "tarvo/files/atomic_file.h"
#include "tarvo/gfx/png_encoder.h"

namespace tarvo::capture {

std::optional<std::vector<std::uint8_t>> encodePNG(const PixelImage& image) {
  // The encoder gets a bare pointer, so the rows must be backed by bytes: height 2 at stride 12
  // needs 24.
  if (image.empty() || image.stride < static_cast<std::size_t>(image.width) * 4 ||
      image.pixels.size() < image.stride * static_cast<std::size_t>(image.height))
    return std::nullopt;
  // Captures are written while the next one is taken: fast filters over the smallest file.
  return gfx::encodePng(
      {image.pixels.data(), image.width, image.height, image.stride, gfx::PngPixels::PremultipliedBGRA},
      {3, true, true});
}

std::optional<std::string> writePNGFile(const std::filesystem::path& path, const PixelImage& image) {
  auto bytes = encodePNG(image);
  if (!bytes) return std::string("PNG encoding failed");
  return writeFileAtomically(path, std::string_view(reinterpret_cast<const char*>(bytes->data()), bytes->size()),
                             false);
}

}  // namespace tarvo::capture
