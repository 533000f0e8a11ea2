#pragma once
// The frames of one page's camera: each captured pixel buffer registered under a fresh token,
// counted while anyone holds it (the producer's hold on the latest frame, script retains, leases
// for plane views and texture imports) and kept alive exactly that long. The guest generation
// (advanced by scripts for a new guest) and the producer generation (advanced when a capture
// ends) retire every frame registered before them, so old identifiers cannot reach new frames.
//
// Every operation takes the state's mutex for its whole length; the capture queue and the
// threads of every realm of the page call in.

#include "realm/camera/camera_frame_description.h"

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <unordered_map>
#include <unordered_set>
#include <utility>

namespace tarvo::realm::camera {

struct CameraAllocation {
  uint64_t allocationGeneration = 0;
  uint64_t guestGeneration = 0;
  uint64_t producerGeneration = 0;
  uint32_t retainCount = 1;  // the producer's hold
  uint32_t leaseCount = 0;
  bool heldByProducer = true;
  bool retired = false;
  CameraFrameDescription description;
};

struct CameraLease {
  uint64_t token = 0;
  uint64_t guestGeneration = 0;
  uint64_t producerGeneration = 0;
  uint32_t bindingId = 0;
};

class TarvoCameraState {
 public:
  TarvoCameraState();
  TarvoCameraState(const TarvoCameraState&) = delete;
  TarvoCameraState& operator=(const TarvoCameraState&) = delete;

  // Runs on the capture queue; the new token, or 0 when the frame was dropped. A buffer that
  // cannot be described throws its CameraError (and is dropped).
  uint64_t frameIntake(std::shared_ptr<media::PixelBuffer> buffer, uint64_t guest, uint64_t producer);

  void releaseProducerHold(uint64_t token, uint64_t guest, uint64_t producer);
  void retain(uint64_t token, uint64_t guest, uint64_t producer);
  void releaseAllocation(uint64_t token, uint64_t guest, uint64_t producer);
  uint64_t createLease(uint64_t token, uint64_t guest, uint64_t producer, uint64_t allocationGeneration,
                       uint32_t bindingId);
  void endLease(uint64_t leaseId, uint64_t guest, uint64_t producer, uint32_t bindingId);
  void advanceGuestGeneration(uint64_t generation);
  // Guest generation max(current + 1, minimum); fails once the generation is exhausted.
  uint64_t prepareGuestGeneration(uint64_t minimum);
  void advanceProducerGeneration();
  void close();
  // The latest untaken frame (its token and a copy of its description), which it no longer is.
  std::optional<std::pair<uint64_t, CameraFrameDescription>> takeLatest();
  // The frame's description and a new lease on it, in one step.
  std::pair<uint64_t, CameraFrameDescription> leaseFrame(uint64_t token, uint64_t guest, uint64_t producer,
                                                         uint64_t allocationGeneration, uint32_t bindingId);
  // The script's release of a frame it took: the producer's hold goes, and the frame stops being
  // the latest.
  void releaseFrame(uint64_t token, uint64_t guest, uint64_t producer);
  void clearLatestToken();
  uint32_t nextBindingId();

  // Capture ownership: a binding becomes the producer when no other one is; the generations its
  // frames are registered under are returned.
  std::pair<uint64_t, uint64_t> becomeProducer(uint32_t bindingId);
  void clearProducer(uint32_t bindingId);  // fails with "camera capture has another owner"
  // A realm's binding stopped: its views stop working; true when it was the producer.
  bool retireBinding(uint32_t bindingId);

  // Reading state for scripts' checks.
  bool closed() const;
  bool readable(uint64_t guest, uint32_t bindingId) const;  // a reader's views may still be read
  uint64_t producerGeneration() const;
  uint64_t guestGeneration() const;
  size_t allocationCount() const;
  size_t leaseCount() const;
  std::atomic<uint64_t>& openViews() { return openViews_; }

 private:
  CameraAllocation& lookup(uint64_t token, uint64_t guest, uint64_t producer, bool allowRetired);
  void releaseProducerHoldLocked(uint64_t token, uint64_t guest, uint64_t producer);
  void eraseIfIdle(uint64_t token);
  void retireAllForGuestLocked();
  void advanceGuestLocked(uint64_t generation);
  uint64_t createLeaseLocked(uint64_t token, uint64_t guest, uint64_t producer, uint64_t allocationGeneration,
                             uint32_t bindingId);

  mutable std::mutex mutex_;
  uint64_t lastToken_;
  uint64_t lastAllocationGeneration_ = 0;
  uint64_t lastLeaseId_ = 0;
  uint64_t guestGeneration_ = 1;
  uint64_t producerGeneration_ = 1;
  bool closed_ = false;
  std::unordered_map<uint64_t, CameraAllocation> allocations_;
  std::unordered_map<uint64_t, CameraLease> leases_;
  std::unordered_set<uint32_t> retiredBindings_;
  uint32_t lastBindingId_ = 0;
  std::atomic<uint64_t> openViews_{0};
  uint64_t latestToken_ = 0;
  uint32_t producerBinding_ = 0;
};

}  // namespace tarvo::realm::camera
