// Pictures as bytes and back, encoded images decoded to a target size, and the device
// context's names in the drawing vocabulary.
//
// A data handle is the module address of a byte buffer that counts its references; the
// serialise export hands out one reference, which the caller gives back with the unref export.
#include <cstdint>
#include <string>
#include <vector>

#include "bind/bind.h"
#include "gfx/image.h"
#include "gfx/paint.h"
#include "gfx/picture.h"
#include "gfx/surface.h"
#include "media/images/mipmapped_decode.h"
#include "module/drawing/codec_images.h"
#include "module/recording/recording_bindings.h"
#include "module/render_module.h"

namespace tarvo::render {
namespace {

class ByteData final : public gfx::RefCounted {
 public:
  explicit ByteData(std::vector<std::uint8_t> bytes) : bytes_(std::move(bytes)) {}
  const std::vector<std::uint8_t>& bytes() const { return bytes_; }

 private:
  std::vector<std::uint8_t> bytes_;
};

std::uint32_t addressOf(const void* p) { return static_cast<std::uint32_t>(reinterpret_cast<std::uintptr_t>(p)); }

// "tarvoMakePicture": the bytes are only read during the call.
gfx::Ref<gfx::Picture> pictureFromBytes(std::uint32_t address, std::uint32_t length) {
  if (address == 0 || length == 0) return nullptr;
  std::string error;
  return gfx::Picture::deserialize(reinterpret_cast<const std::uint8_t*>(std::uintptr_t(address)), length, &error);
}

// "_tarvoDecodeMipmappedImage". The native codec decodes whole files only, so the decode is at
// full size and the rest is the resampling step.
gfx::Ref<gfx::Image> decodeMipmapped(std::uint32_t address, std::uint32_t length, std::int32_t width,
                                     std::int32_t height) {
  gfx::Ref<gfx::Image> decoded =
      decodePremultiplied(reinterpret_cast<const std::uint8_t*>(std::uintptr_t(address)), length,
                          [](int w, int h) { return std::int64_t(w) * h <= (std::int64_t(1) << 28); });
  if (!decoded) return nullptr;
  const media::DecodeSize image{decoded->width(), decoded->height()};
  const media::DecodePlan plan = media::planMipmappedDecode(image, width, height, media::fullSizeOnly(image));
  if (plan.output == image) return decoded;
  gfx::Ref<gfx::Surface> surface = gfx::Surface::makeRaster(&rasterBackend(), plan.output.width, plan.output.height);
  if (!surface) return nullptr;
  gfx::Paint copy;
  copy.setBlendMode(gfx::BlendMode::kSrc);
  surface->getCanvas()->drawImageRect(decoded.get(),
                                      gfx::Rect::makeWH(float(plan.output.width), float(plan.output.height)),
                                      gfx::SamplingOptions::mitchell(), &copy);
  return surface->makeImageSnapshot();
}

}  // namespace

void registerPictureFromBytes() { bind::function<&pictureFromBytes>("tarvoMakePicture"); }
void registerMipmappedDecode() { bind::function<&decodeMipmapped>("_tarvoDecodeMipmappedImage"); }

}  // namespace tarvo::render

extern "C" {

// A data handle with the picture's serialised bytes, or 0 when the picture holds an object that
// has no serialised form.
__attribute__((export_name("_tarvo_skpicture_serialize"))) tarvo::render::ByteData* tarvo_skpicture_serialize(
    const tarvo::gfx::Picture* picture) {
  std::vector<std::uint8_t> bytes;
  std::string error;
  if (!picture->serialize(&bytes, &error)) return nullptr;
  return tarvo::gfx::makeRef<tarvo::render::ByteData>(std::move(bytes)).release();
}

__attribute__((export_name("_tarvo_skdata_size"))) std::uint32_t tarvo_skdata_size(
    const tarvo::render::ByteData* data) {
  return static_cast<std::uint32_t>(data->bytes().size());
}

__attribute__((export_name("_tarvo_skdata_bytes"))) std::uint32_t tarvo_skdata_bytes(
    const tarvo::render::ByteData* data) {
  return tarvo::render::addressOf(data->bytes().data());
}

__attribute__((export_name("_tarvo_skdata_unref"))) void tarvo_skdata_unref(const tarvo::render::ByteData* data) {
  data->unref();
}

}  // extern "C"
