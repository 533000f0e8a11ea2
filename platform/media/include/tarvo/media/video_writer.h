#pragma once
// A movie file of window frames: H.264 (libx264) in the container its name asks for (".mov"
// QuickTime, ".mp4" MPEG-4; other names are refused), even dimensions, BT.709 colour with the sRGB transfer function,
// video-range 4:2:0, 40 Mbit/s on average, and each frame shown from its own time stamp (frames
// come when the window draws, not at a fixed rate). One thread at a time.

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>

namespace tarvo::media {

// One picture: rows top to bottom, B, G, R, A bytes with alpha premultiplied.
struct BGRAFrame {
  const std::uint8_t* pixels = nullptr;
  int width = 0;
  int height = 0;
  std::size_t stride = 0;
};

// The container a movie file name asks for ("mov" or "mp4", the extension in any case); none
// for other names.
std::optional<std::string> videoContainer(const std::filesystem::path& path);

// Width and height rounded down to even numbers (4:2:0 needs them), at least 2.
int evenDimension(int value);

class VideoWriter {
 public:
  ~VideoWriter();
  VideoWriter(const VideoWriter&) = delete;
  VideoWriter& operator=(const VideoWriter&) = delete;

  // Creates the file (replacing one at the path) for frames of `width` × `height` pixels
  // (the movie has the even dimensions below them), with the encoder of the library
  // "libtarvo-video.so" at `encoderLibrary`, loaded on first use. The error text on failure.
  static std::unique_ptr<VideoWriter> create(const std::filesystem::path& encoderLibrary,
                                             const std::filesystem::path& path, int width, int height,
                                             std::string& error);

  int width() const;
  int height() const;
  // Adds a frame shown from `timeUs` (microseconds on any clock that only goes forward) until the
  // next frame's time. Frames of another size are scaled. A frame not later than the one before
  // is dropped (answers true). False with the error text when encoding fails.
  bool append(const BGRAFrame& frame, std::int64_t timeUs, std::string& error);
  // Ends the movie: the last frame lasts until `endUs`. Nothing may be appended afterwards.
  bool finish(std::int64_t endUs, std::string& error);
  std::uint64_t frames() const;

 private:
  struct State;
  explicit VideoWriter(std::unique_ptr<State> state);
  std::unique_ptr<State> state_;
};

}  // namespace tarvo::media
