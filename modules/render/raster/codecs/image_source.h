// An encoded image looked into frame by frame: size, frame count, per-frame durations and
// whether each frame's data was fully received, the repetition count and the format; frames
// decoded on demand, each composited from scratch over the frames it depends on.
#pragma once

#include <memory>
#include <optional>
#include <span>
#include <vector>

#include "codecs/decoded_image.h"

namespace tarvo::render::codecs {

struct FrameInfo {
  int durationMs = 0;
  bool fullyReceived = true;
};

class FrameDecoder;

class ImageSource {
 public:
  // Nothing when no decoder here recognises the bytes. The bytes are copied.
  static std::unique_ptr<ImageSource> open(std::span<const uint8_t> bytes);
  ~ImageSource();

  int width() const { return width_; }
  int height() const { return height_; }
  ImageFormat format() const { return format_; }
  int frameCount() const { return frameCount_; }
  // −1 endless, 0 none, n repetitions after the first play.
  int repetitionCount() const { return repetition_; }
  // Empty for a still image.
  const std::vector<FrameInfo>& frames() const { return frames_; }
  int orientation() const { return orientation_; }

  // Frame i composited; rows the data did not reach stay transparent or keep what the frames
  // below left. Nothing for an index out of range or data that gives no image at all.
  std::optional<DecodedImage> frame(int index) const;

 private:
  ImageSource() = default;
  std::vector<uint8_t> bytes_;
  ImageFormat format_ = ImageFormat::kUnknown;
  int width_ = 0, height_ = 0, frameCount_ = 0, repetition_ = 0, orientation_ = 0;
  std::vector<FrameInfo> frames_;
  std::unique_ptr<FrameDecoder> decoder_;
};

}  // namespace tarvo::render::codecs
