// Exports of image sources: size, usable frames, repetition and format of an encoded file,
// per-frame durations, and frames decoded on demand into host images. The bytes and the out
// block are checked against module memory; a handle is used only when it names a live source.
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "media/images/codec_imports.h"
#include "media/media_state.h"

namespace media = tarvo::render::media;

namespace {

constexpr int32_t kGifFormat = 2;

}  // namespace

extern "C" {

// Returns the new record's address as the handle, or 0 on failure. The out block is written only
// after the last step that can fail.
__attribute__((export_name("_tarvo_imagesource_create"))) uint32_t tarvo_imagesource_create(uint32_t bytes,
                                                                                            int32_t length,
                                                                                            uint32_t out) {
  // The sign test comes before the casts, which would turn a negative length into a huge one. The
  // 40 bytes are the five doubles of the block.
  if (length <= 0 || !media::moduleHolds(bytes, uint32_t(length)) || !media::moduleHolds(out, 40)) return 0;
  if (!media::gifDecodable(bytes, uint32_t(length))) return 0;
  alignas(4) int32_t info[7] = {};
  const uint32_t native = gfx_imagesource_open(bytes, uint32_t(length), media::addressOf(info));
  if (native == 0) return 0;
  media::ImageSourceRecord* source = media::newImageSource();
  // The record does not hold the codec handle yet, so releasing the handle is done directly here.
  if (source == nullptr) {
    gfx_codec_release(native);
    return 0;
  }
  source->native = native;
  source->width = info[0];
  source->height = info[1];
  // A value outside 1 to 8 becomes 1: 0 gives 1, while 6 stays 6.
  source->orientation = info[5] >= 1 && info[5] <= 8 ? info[5] : 1;
  const int32_t listSize = info[6] > 0 ? info[6] : 0;
  if (listSize > 0) {
    source->frames = static_cast<media::SourceFrame*>(std::malloc(size_t(listSize) * sizeof(media::SourceFrame)));
    if (source->frames == nullptr) {
      media::releaseImageSource(media::addressOf(source));
      return 0;
    }
    gfx_imagesource_frames(native, media::addressOf(source->frames), uint32_t(listSize));
    // Set only once the array exists; 0 tells the duration export that there are no per-frame
    // entries.
    source->frameListSize = listSize;
  }
  // A GIF's trailing frames whose data did not fully arrive are not offered.
  int32_t usable = info[2];
  // Stops at the first complete frame from the end, so an incomplete frame before it still counts.
  // With five frames listed and the last two incomplete, usable goes from 5 to 3.
  if (info[4] == kGifFormat)
    while (usable >= 1 && usable <= listSize && source->frames[usable - 1].fullyReceived == 0) --usable;
  source->usable = usable;
  const double block[5] = {double(info[0]), double(info[1]), double(usable), double(info[3]), double(info[4])};
  std::memcpy(reinterpret_cast<uint8_t*>(uintptr_t(out)), block, sizeof block);
  return media::addressOf(source);
}

__attribute__((export_name("_tarvo_imagesource_duration"))) double tarvo_imagesource_duration(uint32_t handle,
                                                                                              int32_t index) {
  const media::ImageSourceRecord* source = media::findImageSource(handle);
  // An unknown handle or an index outside the usable frames gives -1, while a source without a
  // frame list gives 0.
  if (source == nullptr || index < 0 || index >= source->usable) return -1.0;
  if (source->frameListSize == 0) return 0.0;
  if (index >= source->frameListSize) return -1.0;
  return double(source->frames[index].durationMs) / 1000.0;
}

__attribute__((export_name("_tarvo_imagesource_frame"))) uint32_t tarvo_imagesource_frame(uint32_t handle,
                                                                                          int32_t index) {
  const media::ImageSourceRecord* source = media::findImageSource(handle);
  if (source == nullptr || index < 0 || index >= source->usable) return 0;
  // The image has the source's full size, four bytes per pixel. If decoding fails it is released
  // again, so no handle to an undecoded image is returned.
  media::HostImage* image = media::newHostImage(source->width, source->height);
  if (image == nullptr) return 0;
  const uint32_t size = uint32_t(source->width) * uint32_t(source->height) * 4;
  if (gfx_imagesource_frame(source->native, index, media::addressOf(image->pixels), size) == 0) {
    media::releaseHostImage(media::addressOf(image));
    return 0;
  }
  // The pixels are not turned here; the orientation travels with the image.
  image->orientation = source->orientation;
  return media::addressOf(image);
}

__attribute__((export_name("_tarvo_imagesource_release"))) void tarvo_imagesource_release(uint32_t handle) {
  media::releaseImageSource(handle);
}

}  // extern "C"
