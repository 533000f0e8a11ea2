/*
 * Makes the three sorts of image, with null for bad arguments: pixels that have no native handle
 * yet, a native handle alone, or a source.
 */
#include "image.h"

namespace tarvo::gfx {

Ref<Image> Image::makeFromRGBA(int width, int height, std::vector<uint8_t> premulRGBA) {
  if (width <= 0 || height <= 0 || width > 65535 || height > 65535) return nullptr;
  if (premulRGBA.size() != size_t(width) * size_t(height) * 4) return nullptr;
  return Ref<Image>::adopt(new Image(width, height, std::move(premulRGBA), 0));
}

Ref<Image> Image::makeNative(int width, int height, uint32_t handle) {
  if (width <= 0 || height <= 0 || handle == 0) return nullptr;
  return Ref<Image>::adopt(new Image(width, height, {}, handle));
}

Ref<Image> Image::makeFromSource(int width, int height, std::unique_ptr<Source> source) {
  if (width <= 0 || height <= 0 || !source) return nullptr;
  // The handle stays 0 here, since nativeHandle() asks the source first whenever there is one.
  Ref<Image> image = Ref<Image>::adopt(new Image(width, height, {}, 0));
  image->source_ = std::move(source);
  return image;
}

}  // namespace tarvo::gfx
