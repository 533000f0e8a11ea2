#pragma once
// What the video writer asks of its encoder library: the H.264 encoder and its container live in
// a library of their own, loaded the first time a movie is made, so a program that makes none
// never maps the codec libraries (dozens of them, a good part of its start-up).

#include <cstdint>
#include <filesystem>
#include <string>

#include "tarvo/media/video_writer.h"

namespace tarvo::media {

class VideoEncoder {
 public:
  virtual ~VideoEncoder() = default;
  virtual int width() const = 0;
  virtual int height() const = 0;
  virtual std::uint64_t frames() const = 0;
  virtual bool append(const BGRAFrame& frame, std::int64_t timeUs, std::string& error) = 0;
  virtual bool finish(std::int64_t endUs, std::string& error) = 0;
};

// The library's one entry: a new encoder writing `path` in `container` for frames of
// `width` × `height` (both even), or null with the error text. The caller owns the encoder.
using VideoEncoderEntry = VideoEncoder* (*)(const std::filesystem::path& path, const std::string& container, int width,
                                            int height, std::string& error);
inline constexpr const char* videoEncoderEntryName = "tarvo_create_video_encoder";

}  // namespace tarvo::media
