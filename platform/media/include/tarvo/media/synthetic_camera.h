#pragma once
// A camera without hardware: a moving test pattern with a frame counter, in each of the camera
// formats, at a fixed size and rate.
//
// Frame n (counting from 1 per session) of width W:
// - the first 8 bytes of the first row hold n, little-endian;
// - BGRA, every other pixel (x, y): B = x + n, G = y + 2n, R = x ^ y, A = 255 (each modulo 256);
// - NV12, every other luma sample (x, y): Y = x + y + n; chroma pair (cx, cy): U = 2cx + n,
//   V = 2cy + 3n (each modulo 256).

#include "tarvo/media/camera_source.h"

#include <chrono>
#include <cstdint>
#include <string>

namespace tarvo::media {

struct SyntheticCameraOptions {
  std::string uniqueId = "tarvo-synthetic-camera";
  std::string name = "Synthetic Camera";
  uint32_t width = 640;
  uint32_t height = 480;
  double framesPerSecond = 30;
};

class SyntheticCamera final : public CameraSource {
 public:
  explicit SyntheticCamera(SyntheticCameraOptions options = {});
  std::vector<CaptureDeviceInfo> devices() const override;
  std::unique_ptr<CaptureSession> openSession(const std::string& uniqueId, uint32_t pixelFormat,
                                              std::shared_ptr<dispatch::Queue> queue, SampleHandler handler,
                                              std::string* error) override;

 private:
  SyntheticCameraOptions options_;
};

// Fills the buffer with frame `counter` of the pattern.
void drawSyntheticFrame(SharedPixelBuffer& buffer, uint64_t counter);

}  // namespace tarvo::media
