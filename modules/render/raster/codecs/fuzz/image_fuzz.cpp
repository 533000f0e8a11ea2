// libFuzzer entry: encoded images as pages hand them to the module's codecs. A file decodes,
// or is refused; a decode stays within the bound (a fuzzing build's is 64 MiB, which the run's
// memory limit holds), its pixels are width × height × 4, and an image source's frames all
// decode or answer none.
#include <cstdint>
#include <cstdlib>
#include <span>

#include "codecs/decoded_image.h"
#include "codecs/image_source.h"

using namespace tarvo::render::codecs;

namespace {

void checkImage(const DecodedImage& image) {
  if (!fitsDecodeBound(image.width, image.height)) std::abort();
  if (image.rgba.size() != size_t(image.width) * size_t(image.height) * 4) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::span<const uint8_t> bytes(data, size);
  (void)sniffFormat(bytes);
  if (auto image = decodeImage(bytes)) checkImage(*image);
  if (auto source = ImageSource::open(bytes)) {
    if (!fitsDecodeBound(source->width(), source->height())) std::abort();
    // A few frames: each is composited from scratch, so an animation costs frames² otherwise.
    for (int i = 0; i < source->frameCount() && i < 4; ++i)
      if (auto frame = source->frame(i)) {
        if (frame->width != source->width() || frame->height != source->height()) std::abort();
        checkImage(*frame);
      }
    (void)source->frame(source->frameCount());
  }
  return 0;
}
