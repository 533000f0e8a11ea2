#pragma once
// Where camera frames come from: capture devices found by unique identifier, and sessions that
// deliver pixel buffers of one format on a serial queue until they are stopped.

#include "tarvo/media/pixel_buffer.h"

#include <tarvo/dispatch/queue.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace tarvo::media {

struct CaptureDeviceInfo {
  std::string uniqueId;
  std::string name;
  std::vector<uint32_t> pixelFormats;  // the formats its output can deliver
};

// Runs on the session's queue, one frame at a time.
using SampleHandler = std::function<void(std::shared_ptr<PixelBuffer>)>;

class CaptureSession {
 public:
  virtual ~CaptureSession() = default;
  // True when frames now flow.
  virtual bool start() = 0;
  // After it returns no new frame is queued; frames already queued still run.
  virtual void stop() = 0;
  virtual bool isRunning() const = 0;
};

class CameraSource {
 public:
  virtual ~CameraSource() = default;
  virtual std::vector<CaptureDeviceInfo> devices() const = 0;
  // A session on the device in the given format whose frames go to `handler` on `queue`. The
  // caller checked that the device exists and offers the format; none (with `error` set) when the
  // device cannot be opened.
  virtual std::unique_ptr<CaptureSession> openSession(const std::string& uniqueId, uint32_t pixelFormat,
                                                      std::shared_ptr<dispatch::Queue> queue, SampleHandler handler,
                                                      std::string* error) = 0;
};

// The app's camera authorisation for video: always "authorized" here, as there is no
// permission system to ask.
std::string cameraAuthorizationStatus();

// The camera source of the program, unless another was installed (tests install their own).
std::shared_ptr<CameraSource> defaultCameraSource();

}  // namespace tarvo::media
