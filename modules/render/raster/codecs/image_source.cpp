/*
 * Puts the recognised formats behind one interface that opens encoded bytes and decodes frames on
 * request. Opening copies the bytes and gathers size, frame count and timing; later frame requests
 * go back to that copy, or for GIF to the records parsed at opening. The one-shot decode works on
 * the caller's bytes without building a source, and is stricter for GIF: each frame must be whole
 * and the trailer read.
 */
#include "codecs/image_source.h"

#include "codecs/gif_reader.h"
#include "codecs/webp_reader.h"

#include <new>

namespace tarvo::render::codecs {

// What each format keeps between frame requests: GIF its parsed records, the others nothing.
class FrameDecoder {
 public:
  std::optional<GifFile> gif;
};

// Defined here because deleting decoder_ needs FrameDecoder complete, and the header only declares
// it.
ImageSource::~ImageSource() = default;

std::unique_ptr<ImageSource> ImageSource::open(std::span<const uint8_t> bytes) try {
  const ImageFormat format = sniffFormat(bytes);
  if (format == ImageFormat::kUnknown) return nullptr;
  // The constructor is private, so std::make_unique cannot reach it.
  std::unique_ptr<ImageSource> source(new ImageSource());
  source->bytes_.assign(bytes.begin(), bytes.end());
  source->format_ = format;
  source->decoder_ = std::make_unique<FrameDecoder>();
  const std::span<const uint8_t> own(source->bytes_);
  switch (format) {
    case ImageFormat::kGif: {
      auto gif = readGif(own);
      // One frame is enough, even an incomplete one, so a truncated GIF can still open.
      if (!gif || gif->frames.empty()) return nullptr;
      source->width_ = gif->width;
      source->height_ = gif->height;
      // A stored 0 means endless: an absent count gives 0, 0 gives −1, and 3 gives 3.
      source->repetition_ = gif->loopCount == -2 ? 0 : gif->loopCount == 0 ? -1 : gif->loopCount;
      for (const GifFrame& f : gif->frames) source->frames_.push_back({f.delayMs, f.complete});
      source->frameCount_ = int(gif->frames.size());
      // A single complete frame is a still image: no per-frame records.
      if (source->frameCount_ == 1 && gif->frames[0].complete && gif->loopCount == -2) source->frames_.clear();
      source->decoder_->gif = std::move(gif);
      break;
    }
    case ImageFormat::kWebp: {
      auto info = readWebpInfo(own);
      if (!info) return nullptr;
      source->width_ = info->width;
      source->height_ = info->height;
      source->frameCount_ = info->animated ? int(info->durationsMs.size()) : 1;
      if (info->animated) {
        // WebP counts total plays, so 3 plays are 2 repetitions.
        source->repetition_ = info->loopCount == 0 ? -1 : info->loopCount - 1;
        for (int d : info->durationsMs) source->frames_.push_back({d, true});
      }
      break;
    }
    case ImageFormat::kPng:
    case ImageFormat::kJpeg: {
      // The pixels are dropped once the size and orientation are taken; frame() decodes again.
      auto image = format == ImageFormat::kPng ? decodePng(own) : decodeJpeg(own);
      if (!image) return nullptr;
      source->width_ = image->width;
      source->height_ = image->height;
      source->orientation_ = image->orientation;
      source->frameCount_ = 1;
      break;
    }
    default: return nullptr;
  }
  return source;
} catch (const std::bad_alloc&) {
  return nullptr;
}

std::optional<DecodedImage> ImageSource::frame(int index) const {
  if (index < 0 || index >= frameCount_) return std::nullopt;
  const std::span<const uint8_t> own(bytes_);
  switch (format_) {
    case ImageFormat::kGif: {
      DecodedImage image{width_, height_, 0, compositeGifFrame(*decoder_->gif, index)};
      // An opened GIF's canvas has at least one pixel, so empty means the allocation failed.
      if (image.rgba.empty()) return std::nullopt;
      return image;
    }
    case ImageFormat::kWebp: return decodeWebpFrame(own, index);
    case ImageFormat::kPng: return decodePng(own);
    case ImageFormat::kJpeg: return decodeJpeg(own);
    default: return std::nullopt;
  }
}

std::optional<DecodedImage> decodeImage(std::span<const uint8_t> bytes) {
  switch (sniffFormat(bytes)) {
    case ImageFormat::kPng: return decodePng(bytes);
    case ImageFormat::kJpeg: return decodeJpeg(bytes);
    case ImageFormat::kGif: {
      // Only a complete file counts as a full decode.
      auto gif = readGif(bytes);
      if (!gif || gif->frames.empty() || !gif->terminated) return std::nullopt;
      // Later frames are checked too, though only the first is drawn.
      for (const GifFrame& f : gif->frames)
        if (!f.complete) return std::nullopt;
      DecodedImage image{gif->width, gif->height, 0, compositeGifFrame(*gif, 0)};
      if (image.rgba.empty()) return std::nullopt;
      return image;
    }
    case ImageFormat::kWebp: return decodeWebpFrame(bytes, 0);
    default: return std::nullopt;
  }
}

}  // namespace tarvo::render::codecs
