/*
 * Turns encoded image bytes into a premultiplied gfx::Image by way of a native codec handle:
 * decode, check the size, take the pixels, premultiply them and wrap them.
 */
#include "module/drawing/codec_images.h"

#include <vector>

#include "lanes/pixel_conversions.h"
#include "media/images/codec_imports.h"

namespace tarvo::render {
namespace {
// Native calls take 32-bit addresses, so this keeps the whole pointer only where addresses fit in
// 32 bits.
std::uint32_t addressOf(const void* p) { return static_cast<std::uint32_t>(reinterpret_cast<std::uintptr_t>(p)); }
}  // namespace

void premultiplyRGBA(std::vector<std::uint8_t>& rgba) {
  lanes::premultiplyRow(rgba.data(), rgba.data(), rgba.size() / 4);
}

gfx::Ref<gfx::Image> decodePremultiplied(const std::uint8_t* data, std::size_t size, bool (*fits)(int, int)) {
  if (data == nullptr || size == 0) return nullptr;
  alignas(4) std::int32_t info[3] = {};
  const std::uint32_t handle = gfx_image_decode(addressOf(data), static_cast<std::uint32_t>(size), addressOf(info));
  if (handle == 0) return nullptr;
  const std::int32_t width = info[0], height = info[1];
  // The size is checked before the pixel buffer is allocated, and a refused image gives its handle
  // back here. fits is called unchecked, so it must not be null.
  if (width <= 0 || height <= 0 || !fits(width, height)) {
    gfx_codec_release(handle);
    return nullptr;
  }
  std::vector<std::uint8_t> rgba(std::size_t(width) * std::size_t(height) * 4);
  if (gfx_codec_take(handle, addressOf(rgba.data()), static_cast<std::uint32_t>(rgba.size())) == 0) return nullptr;
  premultiplyRGBA(rgba);
  return gfx::Image::makeFromRGBA(width, height, std::move(rgba));
}

}  // namespace tarvo::render
