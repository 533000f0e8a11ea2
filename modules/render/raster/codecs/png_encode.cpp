/*
 * Produces a PNG with an eXIf chunk by letting the gfx encoder write the image, then building the
 * chunk by hand and inserting it at byte 33, directly after IHDR.
 */
#include <zlib.h>

#include <cstring>

#include "codecs/encode.h"
#include "tarvo/gfx/png_encoder.h"

namespace tarvo::render::codecs {
namespace {

void put32(std::vector<uint8_t>& out, uint32_t v) {
  for (int shift = 24; shift >= 0; shift -= 8) out.push_back(uint8_t(v >> shift));
}

}  // namespace

std::optional<std::vector<uint8_t>> encodePng(RgbaView image, std::span<const uint8_t> exif) {
  if (image.pixels == nullptr || image.width < 1 || image.height < 1) return std::nullopt;
  std::optional<std::vector<uint8_t>> written = ::tarvo::gfx::encodePng(
      {image.pixels, image.width, image.height, size_t(image.width) * 4, ::tarvo::gfx::PngPixels::StraightRGBA});
  if (!written || written->size() < 33) return std::nullopt;
  std::vector<uint8_t> encoded = std::move(*written);
  // Signature (8) and IHDR (4 + 4 + 13 + 4) come first; the eXIf chunk goes right after them.
  std::vector<uint8_t> chunk;
  put32(chunk, uint32_t(exif.size()));
  const size_t typeAt = chunk.size();
  chunk.insert(chunk.end(), {'e', 'X', 'I', 'f'});
  chunk.insert(chunk.end(), exif.begin(), exif.end());
  // A PNG chunk's CRC covers the type and data but not the length, hence the start at typeAt,
  // which is 4. The inner crc32 call yields the starting value.
  put32(chunk, uint32_t(crc32(crc32(0, nullptr, 0), chunk.data() + typeAt, uInt(chunk.size() - typeAt))));
  encoded.insert(encoded.begin() + 33, chunk.begin(), chunk.end());
  return encoded;
}

}  // namespace tarvo::render::codecs
