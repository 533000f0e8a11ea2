#pragma once
// What each realm's camera object holds (its binding to the page's camera state and, while it
// captures, the session), and the reader behind a frame whose planes a script views.

#include "realm/camera/tarvo_camera_state.h"

#include <tarvo/dispatch/queue.h>
#include <tarvo/media/camera_source.h>

#include <JavaScriptCore/JavaScript.h>

#include <atomic>
#include <cstdint>
#include <memory>
#include <vector>

namespace tarvo::realm::camera {

// The capture's sample handler: registers each frame under the generations current when the
// capture started; a frame that cannot be taken in is logged and lost.
struct TarvoCameraCapture {
  std::shared_ptr<TarvoCameraState> state;
  uint64_t guest = 0;
  uint64_t producer = 0;
  void captured(std::shared_ptr<media::PixelBuffer> buffer) const;
};

struct CameraBinding {
  std::shared_ptr<TarvoCameraState> state;
  std::shared_ptr<media::CameraSource> source;
  uint32_t bindingId = 0;
  bool closed = false;
  std::unique_ptr<media::CaptureSession> session;
  std::shared_ptr<TarvoCameraCapture> delegate;
  std::shared_ptr<dispatch::SerialQueue> queue;

  // Stops the session and lets every frame already queued finish; the binding keeps its state.
  void stopCapture();
};

struct Reader {
  ~Reader();
  void endLeaseOnce();  // ends the lease unless it ended already

  std::shared_ptr<TarvoCameraState> state;
  std::shared_ptr<TarvoCameraStorage> storage;  // the planes' memory, whatever happens to the lease
  uint64_t token = 0;
  uint64_t allocationGeneration = 0;
  uint64_t guestGeneration = 0;
  uint64_t producerGeneration = 0;
  uint64_t leaseId = 0;
  uint32_t bindingId = 0;
  // Kept alive by the reader object's own plane properties, which cannot be deleted.
  std::vector<JSObjectRef> planeBuffers;
  std::atomic<uint64_t> openPlanes{0};
  std::atomic<bool> released{false};
};

// The three script classes, made on first use in the process.
struct CameraClasses {
  JSClassRef camera;
  JSClassRef reader;
  JSClassRef plane;
};
const CameraClasses& cameraClasses();

// Private data of the plane objects.
struct PlaneData {
  std::shared_ptr<Reader> reader;
};

}  // namespace tarvo::realm::camera

namespace tarvo::realm::camera {

// The binding's realm ends (or its camera object goes): its capture stops, its views stop
// working, and a capture it ran moves the producer generation on. Nothing after the first call.
void stopBinding(CameraBinding& binding);

}  // namespace tarvo::realm::camera
