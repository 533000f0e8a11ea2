#pragma once
// The "frames.ffconcat" list of a frame recording: each numbered frame with how long it shows
// (until the next frame was asked for; 0.1 s for the last), readable by ffmpeg's concat demuxer.

#include <cstddef>
#include <string>
#include <vector>

namespace tarvo {

// "%05lu.png" with the frame index.
std::string recordedFrameName(std::size_t index);

// The list for frames asked for at `times` (seconds, in order).
std::string framesManifest(const std::vector<double>& times);

// Seconds from the first to the last frame request (0 for one frame or none).
double recordedSpan(const std::vector<double>& times);

}  // namespace tarvo
