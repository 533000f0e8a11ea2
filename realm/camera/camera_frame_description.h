#pragma once
// What scripts learn about one captured frame: its memory layout plane by plane, its colour
// description and the generations under which it was registered. Only buffers whose every
// plane lies inside its surface, without overlap, in one of the three camera formats are
// described; no script can then be shown a view that reaches outside the buffer.

#include "realm/camera/camera_error.h"

#include <tarvo/media/pixel_buffer.h>

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace tarvo::realm::camera {

// One captured pixel buffer kept for reading: read-locked for the storage's whole life.
class TarvoCameraStorage {
 public:
  // Fails with "camera CoreVideo read lock failed" when the buffer cannot be locked.
  explicit TarvoCameraStorage(std::shared_ptr<media::PixelBuffer> buffer);
  ~TarvoCameraStorage();
  TarvoCameraStorage(const TarvoCameraStorage&) = delete;
  TarvoCameraStorage& operator=(const TarvoCameraStorage&) = delete;

  const std::shared_ptr<media::PixelBuffer>& pixelBuffer() const { return buffer_; }

  std::optional<std::string> chromaLocationTopField;
  std::optional<std::string> chromaLocationBottomField;
  std::optional<double> gammaLevel;

 private:
  std::shared_ptr<media::PixelBuffer> buffer_;
};

struct CameraPlane {
  uint32_t width = 0;
  uint32_t height = 0;
  uint32_t offset = 0;  // bytes from the start of the surface
  uint32_t length = 0;  // height × rowBytes
  uint32_t rowBytes = 0;
  uint32_t pixelStride = 0;
};

// Copied freely by value; every copy shares the storage.
struct CameraFrameDescription {
  uint64_t allocationGeneration = 0;
  uint64_t guestGeneration = 0;
  uint64_t producerGeneration = 0;
  uint32_t width = 0;
  uint32_t height = 0;
  uint32_t codedWidth = 0;
  uint32_t codedHeight = 0;
  uint32_t visibleX = 0;
  uint32_t visibleY = 0;
  uint32_t allocationByteLength = 0;
  uint32_t bitDepth = 0;
  uint32_t storageBits = 0;
  uint32_t sampleShift = 0;
  uint32_t nativePixelFormat = 0;
  std::string source;
  std::string format;
  std::string channels;
  std::string planeConfiguration;
  std::string subsampling;
  std::string alpha;
  std::optional<std::string> primaries;
  std::optional<std::string> transfer;
  std::optional<std::string> matrix;
  std::optional<bool> fullRange;
  std::vector<CameraPlane> planes;
  std::shared_ptr<TarvoCameraStorage> storage;
};

// Checks and describes a captured buffer (generations zero), or throws CameraError.
CameraFrameDescription describePixelBuffer(std::shared_ptr<media::PixelBuffer> buffer);

}  // namespace tarvo::realm::camera
