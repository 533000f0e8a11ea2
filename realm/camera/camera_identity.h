#pragma once
// Frame tokens, allocation generations and lease identifiers come from one process-wide
// counter, so they are never 0 and never repeat within the process.

#include <cstdint>

namespace tarvo::realm::camera {

// The next identity; throws the overflow CameraError "camera buffer identity exhausted" once
// every value was drawn.
uint64_t nextCameraIdentity();

}  // namespace tarvo::realm::camera
