// Exports of host images: decode, create from premultiplied rows, read back premultiplied,
// encode to PNG or JPEG with orientation metadata, the photo library's JPEG, release. Every
// (address, length) and out block is checked against module memory and a zero address is
// refused; a handle is used only when it names a live record.
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "media/images/codec_imports.h"
#include "media/images/host_image_pixels.h"
#include "media/media_state.h"

namespace media = tarvo::render::media;

namespace {

// Script orientation codes of EXIF orientations 0 to 8, and EXIF orientations of codes 0 to 7.
constexpr int32_t kScriptOfExif[9] = {0, 0, 4, 1, 5, 6, 3, 7, 2};
// Inverse of the table above for EXIF 1 to 8: EXIF 6 becomes code 3, and entry 3 here is 6. EXIF 0
// shares code 0 with EXIF 1.
constexpr uint32_t kExifOfScript[8] = {1, 3, 8, 6, 2, 4, 5, 7};

// Does no checking of its own, so callers test the range with moduleHolds first.
template <class T>
T* at(uint32_t address) {
  return reinterpret_cast<T*>(uintptr_t(address));
}

void putLength(uint32_t outLength, int32_t length) { std::memcpy(at<uint8_t>(outLength), &length, 4); }

// Takes a waiting native encode into a buffer of the image's; false when there is none.
bool takeEncoded(media::HostImage& image, uint32_t handle, int32_t length) {
  if (handle == 0) return false;
  auto* bytes = static_cast<uint8_t*>(length > 0 ? std::malloc(size_t(length)) : nullptr);
  // A length of zero or less and a failed allocation end alike. The result still waits natively,
  // so its handle has to be released here.
  if (bytes == nullptr) {
    gfx_codec_release(handle);
    return false;
  }
  // Taking also releases the handle, so no separate release follows.
  gfx_codec_take(handle, media::addressOf(bytes), uint32_t(length));
  // Overwrites the pointer without freeing what it held, so callers call dropEncoded first.
  image.encoded = bytes;
  image.encodedSize = length;
  return true;
}

}  // namespace

extern "C" {

__attribute__((export_name("_tarvo_uiimage_decode"))) uint32_t tarvo_uiimage_decode(uint32_t bytes, int32_t length,
                                                                                    uint32_t out) {
  // The sign is tested before the cast, since a negative length would turn into a huge unsigned
  // one. The out block is 24 bytes, three doubles.
  if (length <= 0 || !media::moduleHolds(bytes, uint32_t(length)) || !media::moduleHolds(out, 24)) return 0;
  if (!media::gifDecodable(bytes, uint32_t(length))) return 0;
  alignas(4) int32_t info[3] = {};
  const uint32_t handle = gfx_image_decode(bytes, uint32_t(length), media::addressOf(info));
  if (handle == 0) return 0;
  const int32_t width = info[0], height = info[1], orientation = info[2];
  media::HostImage* image = media::newHostImage(width, height);
  // The decoded pixels are still waiting under the handle, which would stay held if this path just
  // returned.
  if (image == nullptr) {
    gfx_codec_release(handle);
    return 0;
  }
  gfx_codec_take(handle, media::addressOf(image->pixels), uint32_t(width) * uint32_t(height) * 4);
  // Anything outside 1 to 8, including 0 for a file without orientation, becomes 1, which also
  // keeps the table index in range. A file with EXIF 6 reports script code 3.
  image->orientation = orientation >= 1 && orientation <= 8 ? orientation : 1;
  const double block[3] = {double(width), double(height), double(kScriptOfExif[image->orientation])};
  // Copied bytewise, so the script's block needs no 8-byte alignment.
  std::memcpy(at<uint8_t>(out), block, sizeof block);
  return media::addressOf(image);
}

__attribute__((export_name("_tarvo_uiimage_create"))) uint32_t tarvo_uiimage_create(uint32_t rows, int32_t byteCount,
                                                                                    int32_t width, int32_t height) {
  // The size check comes first because it admits only a positive byteCount, which makes the cast
  // safe to compare: 2 × 2 pixels need exactly 16 bytes.
  if (!media::hostImageSizeValid(byteCount, width, height) || !media::moduleHolds(rows, uint32_t(byteCount))) return 0;
  media::HostImage* image = media::newHostImage(width, height);
  if (image == nullptr) return 0;
  // Records hold straight alpha, the form the native encoder takes, so encoding can read the
  // pixels directly.
  media::unpremultiplyRows(at<const uint8_t>(rows), image->pixels, size_t(width) * size_t(height));
  image->orientation = 1;
  return media::addressOf(image);
}

__attribute__((export_name("_tarvo_uiimage_pixels"))) uint32_t tarvo_uiimage_pixels(uint32_t handle) {
  media::HostImage* image = media::findHostImage(handle);
  if (image == nullptr) return 0;
  // The premultiplied copy is made on the first request and kept in the record, so later calls
  // return the same address without converting again.
  if (image->premultiplied == nullptr) {
    const size_t pixels = size_t(image->width) * size_t(image->height);
    auto* copy = static_cast<uint8_t*>(std::malloc(pixels * 4));
    if (copy == nullptr) return 0;
    media::premultiplyRows(image->pixels, copy, pixels);
    image->premultiplied = copy;
  }
  return media::addressOf(image->premultiplied);
}

__attribute__((export_name("_tarvo_uiimage_encode"))) uint32_t tarvo_uiimage_encode(uint32_t handle, int32_t jpeg,
                                                                                    uint32_t orientation,
                                                                                    uint32_t outLength,
                                                                                    double quality) {
  // Without a valid place for the length nothing can be reported, so this refusal writes nothing;
  // the later ones store 0.
  if (!media::moduleHolds(outLength, 4)) return 0;
  media::HostImage* image = media::findHostImage(handle);
  // Script codes run from 0 to 7, and the bound keeps the table index in range. A negative code
  // arrives as a large unsigned value and is refused too.
  if (image == nullptr || orientation >= 8) {
    putLength(outLength, 0);
    return 0;
  }
  image->dropEncoded();
  alignas(4) int32_t length = 0;
  const uint32_t encoded =
      gfx_image_encode(media::addressOf(image->pixels), image->width, image->height, jpeg != 0 ? 1 : 0,
                       kExifOfScript[orientation], quality, media::addressOf(&length));
  if (!takeEncoded(*image, encoded, length)) {
    putLength(outLength, 0);
    return 0;
  }
  putLength(outLength, image->encodedSize);
  return media::addressOf(image->encoded);
}

__attribute__((export_name("_tarvo_photolibrary_encode"))) uint32_t tarvo_photolibrary_encode(uint32_t handle,
                                                                                              uint32_t orientation,
                                                                                              uint32_t outLength) {
  if (!media::moduleHolds(outLength, 4)) return 0;
  // Written up front so that each later failure can return without touching the length again.
  putLength(outLength, 0);
  media::HostImage* image = media::findHostImage(handle);
  // Unlike the encode above, this takes an EXIF orientation and passes it on untranslated, which
  // is why 8 is allowed.
  if (image == nullptr || orientation > 8) return 0;
  image->dropEncoded();
  alignas(4) int32_t length = 0;
  // Format 2 selects the photo library's JPEG, and the caller has no say in the quality.
  const uint32_t encoded = gfx_image_encode(media::addressOf(image->pixels), image->width, image->height, 2,
                                            orientation, 0.8, media::addressOf(&length));
  if (!takeEncoded(*image, encoded, length)) return 0;
  putLength(outLength, image->encodedSize);
  return media::addressOf(image->encoded);
}

__attribute__((export_name("_tarvo_uiimage_release"))) void tarvo_uiimage_release(uint32_t handle) {
  media::releaseHostImage(handle);
}

}  // extern "C"
