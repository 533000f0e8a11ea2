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
#include "media/codec_imports.h"
#include "media/mipmapped_decode.h"
#include "module/recording_bindings.h"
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
  if (address == 0 || length == 0) return nullptr;
  alignas(4) std::int32_t info[3] = {};
  const std::uint32_t handle = gfx_image_decode(address, length, addressOf(info));
  if (handle == 0) return nullptr;
  const media::DecodeSize image{info[0], info[1]};
  constexpr std::int64_t kMaxPixels = std::int64_t(1) << 28;
  if (image.width <= 0 || image.height <= 0 || std::int64_t(image.width) * image.height > kMaxPixels) {
    gfx_codec_release(handle);
    return nullptr;
  }
  const media::DecodePlan plan = media::planMipmappedDecode(image, width, height, media::fullSizeOnly(image));
  std::vector<std::uint8_t> rgba(std::size_t(image.width) * std::size_t(image.height) * 4);
  if (gfx_codec_take(handle, addressOf(rgba.data()), static_cast<std::uint32_t>(rgba.size())) == 0) return nullptr;
  for (std::size_t i = 0; i < rgba.size(); i += 4)
    for (int k = 0; k < 3; ++k) rgba[i + k] = static_cast<std::uint8_t>((rgba[i + k] * rgba[i + 3] + 127) / 255);
  gfx::Ref<gfx::Image> decoded = gfx::Image::makeFromRGBA(image.width, image.height, std::move(rgba));
  if (!decoded || plan.output == image) return decoded;
  gfx::Ref<gfx::Surface> surface =
      gfx::Surface::makeRaster(&rasterBackend(), plan.output.width, plan.output.height);
  if (!surface) return nullptr;
  gfx::Paint copy;
  copy.setBlendMode(gfx::BlendMode::kSrc);
  surface->getCanvas()->drawImageRect(decoded.get(), gfx::Rect::makeWH(float(plan.output.width), float(plan.output.height)),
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
