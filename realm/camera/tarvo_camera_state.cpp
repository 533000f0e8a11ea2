/*
 * Keeps the books on camera frames that are shared between one producer, several script realms and
 * leases. A frame enters as an allocation with a token, can be taken once as the latest, and stays
 * until its holds and its leases have both dropped to zero. Guest and producer generations decide
 * which frames are still current; moving either one retires the older frames, while leases already
 * given out keep their memory. All state sits behind one mutex, and the helpers that do not lock,
 * such as lookup and those ending in Locked, expect the caller to hold it.
 */
#include "realm/camera/tarvo_camera_state.h"

#include "realm/camera/camera_identity.h"

#include <limits>
#include <vector>

namespace tarvo::realm::camera {
namespace {

constexpr uint64_t kUint64Max = std::numeric_limits<uint64_t>::max();
constexpr uint32_t kUint32Max = std::numeric_limits<uint32_t>::max();

[[noreturn]] void refuse() { throw CameraError(kGenericRefusal); }

}  // namespace

TarvoCameraState::TarvoCameraState() : lastToken_(nextCameraIdentity()) {}

// Finds an allocation by token and the exact generations it was made with. `allowRetired` is true
// for giving something back and false for new use, which also needs the frame to be unretired and
// current. A frame of producer 4 can thus still be released when the producer is 5, but not
// retained.
CameraAllocation& TarvoCameraState::lookup(uint64_t token, uint64_t guest, uint64_t producer, bool allowRetired) {
  if (token == 0 || closed_) refuse();
  auto found = allocations_.find(token);
  if (found == allocations_.end()) refuse();
  CameraAllocation& allocation = found->second;
  if (allocation.guestGeneration != guest || allocation.producerGeneration != producer) refuse();
  if (!allowRetired && (allocation.retired || guest != guestGeneration_ || producer != producerGeneration_)) refuse();
  return allocation;
}

// Callers must not touch a reference to the allocation after this, since it may have been erased.
void TarvoCameraState::eraseIfIdle(uint64_t token) {
  auto found = allocations_.find(token);
  // The storage, and with it the buffer's lock and the buffer, goes with the last description.
  if (found != allocations_.end() && found->second.retainCount == 0 && found->second.leaseCount == 0)
    allocations_.erase(found);
}

// Returns the new token, or 0 when the frame is not taken. The producer's generations must be the
// current ones, which drops frames still in flight from an ended capture.
uint64_t TarvoCameraState::frameIntake(std::shared_ptr<media::PixelBuffer> buffer, uint64_t guest, uint64_t producer) {
  std::lock_guard lock(mutex_);
  if (closed_ || guest != guestGeneration_ || producer != producerGeneration_) return 0;
  // The untaken frame goes first, so it can free its slot for the new one. With three allocations,
  // one of them held only as the latest, the count falls to two and the new frame fits; if scripts
  // hold all three, it is dropped.
  if (latestToken_) {
    releaseProducerHoldLocked(latestToken_, guestGeneration_, producerGeneration_);
    latestToken_ = 0;
  }
  if (allocations_.size() >= 3) return 0;
  // Runs before anything is recorded, so an exception here leaves no partial allocation.
  CameraFrameDescription description = describePixelBuffer(std::move(buffer));
  const uint64_t token = nextCameraIdentity();
  const uint64_t allocationGeneration = nextCameraIdentity();
  lastToken_ = token;
  lastAllocationGeneration_ = allocationGeneration;
  description.allocationGeneration = allocationGeneration;
  description.guestGeneration = guestGeneration_;
  description.producerGeneration = producerGeneration_;
  CameraAllocation allocation;
  allocation.allocationGeneration = allocationGeneration;
  allocation.guestGeneration = guestGeneration_;
  allocation.producerGeneration = producerGeneration_;
  allocation.description = std::move(description);
  allocations_.emplace(token, std::move(allocation));
  latestToken_ = token;
  return token;
}

void TarvoCameraState::releaseProducerHoldLocked(uint64_t token, uint64_t guest, uint64_t producer) {
  // Moving the guest generation may already have erased the frame, so a late release is accepted
  // quietly: guest 5 with a missing token is ignored when the current guest is 6. A missing token
  // of the current guest is still refused by lookup.
  if (!allocations_.contains(token) && guest < guestGeneration_) return;
  CameraAllocation& allocation = lookup(token, guest, producer, true);
  if (!allocation.heldByProducer) return;
  allocation.heldByProducer = false;
  // With one script hold beside the producer's, 2 becomes 1 and the frame stays usable. From 1 to
  // 0 it is retired, and erased too unless a lease remains.
  if (allocation.retainCount > 0 && --allocation.retainCount == 0) {
    allocation.retired = true;
    eraseIfIdle(token);
  }
}

void TarvoCameraState::releaseProducerHold(uint64_t token, uint64_t guest, uint64_t producer) {
  std::lock_guard lock(mutex_);
  releaseProducerHoldLocked(token, guest, producer);
}

void TarvoCameraState::releaseFrame(uint64_t token, uint64_t guest, uint64_t producer) {
  std::lock_guard lock(mutex_);
  releaseProducerHoldLocked(token, guest, producer);
  // Otherwise takeLatest would look up a token that may have just been erased. This is skipped if
  // the release throws.
  if (token == latestToken_) latestToken_ = 0;
}

void TarvoCameraState::retain(uint64_t token, uint64_t guest, uint64_t producer) {
  std::lock_guard lock(mutex_);
  CameraAllocation& allocation = lookup(token, guest, producer, false);
  // Wrapping to 0 would let the frame be erased while holds are still out.
  if (allocation.retainCount == kUint32Max)
    throw CameraError("camera pixel buffer reference count overflow", CameraError::Kind::overflow);
  ++allocation.retainCount;
}

void TarvoCameraState::releaseAllocation(uint64_t token, uint64_t guest, uint64_t producer) {
  std::lock_guard lock(mutex_);
  // Retired frames are accepted, so a hold from before a producer change can still be given back.
  // After a guest change the counts are already 0, and a frame kept only by a lease ends in the
  // exception below.
  CameraAllocation& allocation = lookup(token, guest, producer, true);
  if (allocation.retainCount == 0) throw CameraError("camera pixel buffer reference was already released");
  if (--allocation.retainCount == 0) allocation.retired = true;
  eraseIfIdle(token);
}

// A lease keeps the allocation alive without counting as a hold, so it can outlast the last
// release. It records the binding id, which endLease later compares, and a retired binding cannot
// get a new one.
uint64_t TarvoCameraState::createLeaseLocked(uint64_t token, uint64_t guest, uint64_t producer,
                                             uint64_t allocationGeneration, uint32_t bindingId) {
  CameraAllocation& allocation = lookup(token, guest, producer, false);
  if (allocation.allocationGeneration != allocationGeneration || allocation.leaseCount == kUint32Max ||
      retiredBindings_.contains(bindingId))
    refuse();
  if (lastLeaseId_ == kUint64Max) throw CameraError("camera buffer identity exhausted", CameraError::Kind::overflow);
  const uint64_t leaseId = nextCameraIdentity();
  lastLeaseId_ = leaseId;
  leases_.emplace(leaseId, CameraLease{token, guest, producer, bindingId});
  ++allocation.leaseCount;
  return leaseId;
}

uint64_t TarvoCameraState::createLease(uint64_t token, uint64_t guest, uint64_t producer, uint64_t allocationGeneration,
                                       uint32_t bindingId) {
  std::lock_guard lock(mutex_);
  return createLeaseLocked(token, guest, producer, allocationGeneration, bindingId);
}

std::pair<uint64_t, CameraFrameDescription> TarvoCameraState::leaseFrame(uint64_t token, uint64_t guest,
                                                                         uint64_t producer,
                                                                         uint64_t allocationGeneration,
                                                                         uint32_t bindingId) {
  // One lock covers both the lease and the copy; with two, another thread could end up erasing the
  // allocation in between.
  std::lock_guard lock(mutex_);
  const uint64_t leaseId = createLeaseLocked(token, guest, producer, allocationGeneration, bindingId);
  return {leaseId, allocations_.at(token).description};
}

// Does not go through lookup, so leases can still end after a generation change or after close().
// Lease id, generations and binding must all match, and a second call throws.
void TarvoCameraState::endLease(uint64_t leaseId, uint64_t guest, uint64_t producer, uint32_t bindingId) {
  std::lock_guard lock(mutex_);
  auto found = leases_.find(leaseId);
  if (found == leases_.end() || found->second.guestGeneration != guest ||
      found->second.producerGeneration != producer || found->second.bindingId != bindingId)
    throw CameraError("camera pixel buffer lease was already released or has another owner");
  // Copied out because erasing the lease invalidates `found`.
  const uint64_t token = found->second.token;
  leases_.erase(found);
  auto allocation = allocations_.find(token);
  if (allocation != allocations_.end()) {
    --allocation->second.leaseCount;
    eraseIfIdle(token);
  }
}

// Cancels every hold at once, whoever took it. Leased allocations stay in the map, so their memory
// lasts until endLease removes the last lease.
void TarvoCameraState::retireAllForGuestLocked() {
  for (auto& [token, allocation] : allocations_) {
    allocation.retainCount = 0;
    allocation.heldByProducer = false;
    allocation.retired = true;
  }
  std::erase_if(allocations_, [](const auto& entry) { return entry.second.leaseCount == 0; });
}

void TarvoCameraState::advanceGuestLocked(uint64_t generation) {
  // Equal is refused as well: from generation 5, asking for 5 throws and 6 is accepted. Both
  // callers then reset latestToken_, which could name an erased frame.
  if (closed_ || guestGeneration_ >= generation) throw CameraError("camera guest generation must advance");
  retireAllForGuestLocked();
  guestGeneration_ = generation;
  // Old leases of these bindings stay unreadable without the entries, because readable() compares
  // the guest generation too.
  retiredBindings_.clear();
}

void TarvoCameraState::advanceGuestGeneration(uint64_t generation) {
  std::lock_guard lock(mutex_);
  advanceGuestLocked(generation);
  latestToken_ = 0;
}

uint64_t TarvoCameraState::prepareGuestGeneration(uint64_t minimum) {
  std::lock_guard lock(mutex_);
  if (guestGeneration_ == kUint64Max)
    throw CameraError("camera guest generation exhausted", CameraError::Kind::overflow);
  // From generation 4, a minimum of 9 gives 9 and a minimum of 2 gives 5. The check above keeps
  // the addition from wrapping to 0.
  const uint64_t generation = std::max(guestGeneration_ + 1, minimum);
  advanceGuestLocked(generation);
  latestToken_ = 0;
  return generation;
}

void TarvoCameraState::advanceProducerGeneration() {
  std::lock_guard lock(mutex_);
  if (closed_) refuse();
  // Releasing a hold may erase its allocation, so the holders are listed before any is released.
  std::vector<std::tuple<uint64_t, uint64_t, uint64_t>> held;
  for (const auto& [token, allocation] : allocations_) {
    if (allocation.heldByProducer) held.emplace_back(token, allocation.guestGeneration, allocation.producerGeneration);
  }
  for (const auto& [token, guest, producer] : held) releaseProducerHoldLocked(token, guest, producer);
  latestToken_ = 0;
  if (producerGeneration_ == kUint64Max)
    throw CameraError("camera buffer identity exhausted", CameraError::Kind::overflow);
  // What is left is kept by script holds or leases. Retiring it blocks new holds and leases, while
  // the existing ones are still given back in the usual way.
  for (auto& [token, allocation] : allocations_) allocation.retired = true;
  ++producerGeneration_;
}

// Nothing here reopens the state. Calls through lookup are refused from now on, but endLease still
// works and frees the leased frames.
void TarvoCameraState::close() {
  std::lock_guard lock(mutex_);
  latestToken_ = 0;
  closed_ = true;
  retireAllForGuestLocked();
}

// Clears the token but leaves the producer's hold, so the frame survives until the taker releases
// it. Having no frame gives nullopt; a closed state throws instead.
std::optional<std::pair<uint64_t, CameraFrameDescription>> TarvoCameraState::takeLatest() {
  std::lock_guard lock(mutex_);
  if (closed_) refuse();
  if (!latestToken_) return std::nullopt;
  const uint64_t token = latestToken_;
  CameraFrameDescription description = lookup(token, guestGeneration_, producerGeneration_, false).description;
  latestToken_ = 0;
  return std::make_pair(token, std::move(description));
}

void TarvoCameraState::clearLatestToken() {
  std::lock_guard lock(mutex_);
  latestToken_ = 0;
}

uint32_t TarvoCameraState::nextBindingId() {
  std::lock_guard lock(mutex_);
  // Stopping at the maximum keeps the increment from wrapping to 0, which producerBinding_ uses
  // for having no producer.
  if (lastBindingId_ == kUint32Max) throw CameraError("camera runtime identity exhausted", CameraError::Kind::overflow);
  return ++lastBindingId_;
}

std::pair<uint64_t, uint64_t> TarvoCameraState::becomeProducer(uint32_t bindingId) {
  std::lock_guard lock(mutex_);
  // The binding that already has the role may claim it again; only a different one is refused.
  if (producerBinding_ != 0 && producerBinding_ != bindingId)
    throw CameraError("camera capture already has a native producer");
  if (closed_) refuse();
  producerBinding_ = bindingId;
  return {guestGeneration_, producerGeneration_};
}

void TarvoCameraState::clearProducer(uint32_t bindingId) {
  std::lock_guard lock(mutex_);
  // Does nothing harmful when no one is capturing, so callers need not check first; only another
  // binding's role is protected.
  if (producerBinding_ != 0 && producerBinding_ != bindingId) throw CameraError("camera capture has another owner");
  producerBinding_ = 0;
}

// Gives up the role if the binding had it, and reports that so the caller knows whether to move
// the producer generation. It does not throw on a closed state.
bool TarvoCameraState::retireBinding(uint32_t bindingId) {
  std::lock_guard lock(mutex_);
  const bool wasProducer = producerBinding_ == bindingId;
  if (wasProducer) producerBinding_ = 0;
  retiredBindings_.insert(bindingId);
  return wasProducer;
}

bool TarvoCameraState::closed() const {
  std::lock_guard lock(mutex_);
  return closed_;
}

bool TarvoCameraState::readable(uint64_t guest, uint32_t bindingId) const {
  std::lock_guard lock(mutex_);
  // The producer generation is left out, so frames leased before a capture ended stay readable,
  // while a guest change or a retired binding ends access.
  return !closed_ && guest == guestGeneration_ && !retiredBindings_.contains(bindingId);
}

uint64_t TarvoCameraState::producerGeneration() const {
  std::lock_guard lock(mutex_);
  return producerGeneration_;
}

uint64_t TarvoCameraState::guestGeneration() const {
  std::lock_guard lock(mutex_);
  return guestGeneration_;
}

// Includes retired allocations that a hold or lease still keeps, the same total that frameIntake
// compares with its limit.
size_t TarvoCameraState::allocationCount() const {
  std::lock_guard lock(mutex_);
  return allocations_.size();
}

size_t TarvoCameraState::leaseCount() const {
  std::lock_guard lock(mutex_);
  return leases_.size();
}

}  // namespace tarvo::realm::camera
