#include "realm/camera/camera_identity.h"

#include "realm/camera/camera_error.h"

#include <atomic>
#include <limits>

namespace tarvo::realm::camera {

uint64_t nextCameraIdentity() {
  // Process-wide by design: identities must differ across every camera state of the process.
  static std::atomic<uint64_t> counter{0};
  uint64_t value = counter.load(std::memory_order_relaxed);
  do {
    if (value == std::numeric_limits<uint64_t>::max())
      throw CameraError("camera buffer identity exhausted", CameraError::Kind::overflow);
  } while (!counter.compare_exchange_weak(value, value + 1, std::memory_order_relaxed));
  return value + 1;
}

}  // namespace tarvo::realm::camera
