#include "realm/camera/camera_binding.h"

#include <cstdio>
#include <exception>

namespace tarvo::realm::camera {

void TarvoCameraCapture::captured(std::shared_ptr<media::PixelBuffer> buffer) const {
  try {
    state->frameIntake(std::move(buffer), guest, producer);
  } catch (const std::exception& error) {
    std::fprintf(stderr, "[camera] %s\n", error.what());
  }
}

void CameraBinding::stopCapture() {
  if (session) session->stop();
  if (queue) queue->sync([] {});
  session.reset();
  delegate.reset();
  queue.reset();
}

void Reader::endLeaseOnce() {
  if (!leaseId || released.exchange(true)) return;
  try {
    state->endLease(leaseId, guestGeneration, producerGeneration, bindingId);
  } catch (const std::exception& error) {
    std::fprintf(stderr, "[camera] %s\n", error.what());
  }
}

Reader::~Reader() {
  // A reader whose plane buffers were all collected ended its lease then; one whose planes were
  // never made (the engine failed midway) ends it now.
  if (openPlanes.load() == 0) endLeaseOnce();
}

}  // namespace tarvo::realm::camera
