// The operation codes of gfx_gpu_control: the small methods of a GPU device context, the same
// numbers on the module side and on the drawing provider's.
#pragma once

#include <cstdint>

namespace tarvo::render {

enum class GpuControl : std::uint32_t {
  setResourceCacheMaxBytes = 0,
  performDeferredCleanup = 1,
  performTransientDeferredCleanup = 2,
  freeGpuResources = 3,
  markDeviceLost = 4,
  isDeviceLost = 5,
  checkAsyncWorkCompletion = 6,
  hasPendingPipelineCompiles = 7,
  setReplayInstrumentationEnabled = 8,
  beginProfileMeasurement = 9,
  destroy = 10,
  setWholeMaskResampling = 11,
  // The module compared the script's device and queue with the context's own: value bit 0
  // the device was the same, bit 1 the queue.
  identityChecked = 12,
};

}  // namespace tarvo::render
