/*
 * Reads WebP files through libwebp. readWebpInfo checks the header and size and, for an animation,
 * collects loop count and frame durations; decodeWebpFrame calls it first and takes the size, kind
 * and frame count from its answer. A still image is decoded straight into the result, while an
 * animation frame is composited by libwebp and copied out. Malformed input, a bad index and a
 * failed allocation all end in nullopt.
 */
#include "codecs/webp_reader.h"

#include <webp/decode.h>
#include <webp/demux.h>

#include <cstring>
#include <new>

namespace tarvo::render::codecs {
namespace {

// Owns the demuxer and only borrows the file's bytes, which must outlive it. get() is null when
// libwebp could not parse the file.
class Demuxer {
 public:
  explicit Demuxer(const WebPData& data) : demux_(WebPDemux(&data)) {}
  ~Demuxer() { WebPDemuxDelete(demux_); }
  Demuxer(const Demuxer&) = delete;
  Demuxer& operator=(const Demuxer&) = delete;
  WebPDemuxer* get() const { return demux_; }

 private:
  WebPDemuxer* demux_;
};

class AnimationDecoder {
 public:
  explicit AnimationDecoder(const WebPData& data) {
    WebPAnimDecoderOptions options;
    // An early return leaves decoder_ null, which callers see through get() and the destructor may
    // still pass to libwebp.
    if (!WebPAnimDecoderOptionsInit(&options)) return;
    options.color_mode = MODE_RGBA;
    options.use_threads = 0;
    decoder_ = WebPAnimDecoderNew(&data, &options);
  }
  ~AnimationDecoder() { WebPAnimDecoderDelete(decoder_); }
  AnimationDecoder(const AnimationDecoder&) = delete;
  AnimationDecoder& operator=(const AnimationDecoder&) = delete;
  WebPAnimDecoder* get() const { return decoder_; }

 private:
  WebPAnimDecoder* decoder_ = nullptr;
};

}  // namespace

std::optional<WebpInfo> readWebpInfo(std::span<const uint8_t> bytes) try {
  WebPBitstreamFeatures features;
  if (WebPGetFeatures(bytes.data(), bytes.size(), &features) != VP8_STATUS_OK) return std::nullopt;
  WebpInfo info;
  info.width = features.width;
  info.height = features.height;
  info.animated = features.has_animation != 0;
  // Checked on the header alone, before the demuxer or any pixel buffer exists.
  if (!fitsDecodeBound(info.width, info.height)) return std::nullopt;
  if (!info.animated) return info;
  Demuxer demux(WebPData{bytes.data(), bytes.size()});
  if (!demux.get()) return std::nullopt;
  info.width = int(WebPDemuxGetI(demux.get(), WEBP_FF_CANVAS_WIDTH));
  info.height = int(WebPDemuxGetI(demux.get(), WEBP_FF_CANVAS_HEIGHT));
  // The size was just replaced by the demuxer's canvas, which later sizes the pixel copy, so the
  // bound is tested again.
  if (!fitsDecodeBound(info.width, info.height)) return std::nullopt;
  info.loopCount = int(WebPDemuxGetI(demux.get(), WEBP_FF_LOOP_COUNT));
  const int count = int(WebPDemuxGetI(demux.get(), WEBP_FF_FRAME_COUNT));
  // libwebp numbers frames from 1; asking for 0 would give the last frame.
  for (int i = 1; i <= count; ++i) {
    WebPIterator it;
    if (!WebPDemuxGetFrame(demux.get(), i, &it)) return std::nullopt;
    info.durationsMs.push_back(it.duration);
    WebPDemuxReleaseIterator(&it);
  }
  if (info.durationsMs.empty()) return std::nullopt;
  return info;
} catch (const std::bad_alloc&) {
  return std::nullopt;
}

std::optional<DecodedImage> decodeWebpFrame(std::span<const uint8_t> bytes, int index) try {
  auto info = readWebpInfo(bytes);
  if (!info || index < 0) return std::nullopt;
  DecodedImage image;
  image.width = info->width;
  image.height = info->height;
  if (!info->animated) {
    if (index != 0) return std::nullopt;
    image.rgba.assign(size_t(info->width) * info->height * 4, 0);
    if (!WebPDecodeRGBAInto(bytes.data(), bytes.size(), image.rgba.data(), image.rgba.size(), info->width * 4))
      return std::nullopt;
    return image;
  }
  if (index >= int(info->durationsMs.size())) return std::nullopt;
  AnimationDecoder decoder(WebPData{bytes.data(), bytes.size()});
  if (!decoder.get()) return std::nullopt;
  uint8_t* canvas = nullptr;
  int timestamp = 0;
  // Each frame builds on the canvas left by those before it, so index 2 takes three calls, for
  // frames 0, 1 and 2.
  for (int i = 0; i <= index; ++i)
    if (!WebPAnimDecoderGetNext(decoder.get(), &canvas, &timestamp)) return std::nullopt;
  // The canvas belongs to the decoder and dies with it, so the pixels are copied out before
  // returning.
  image.rgba.assign(canvas, canvas + size_t(info->width) * info->height * 4);
  return image;
} catch (const std::bad_alloc&) {
  return std::nullopt;
}

}  // namespace tarvo::render::codecs
