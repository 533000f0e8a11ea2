// The checked lookup of a module handle, made before every use of the object it names.
#include "canvas_kit.h"

#include <string>

namespace tarvo::webgpu::ck {

Slot& liveSlot(Gpu& gpu, uint32_t handle, GpuKind kind) {
  if (handle < gpu.slots.size() && handle != 0) {
    Slot& slot = gpu.slots[handle];
    if (slot.object().kind == kind) return slot;
  }
  throwCanvasKitError(gpu, "id " + std::to_string(handle) + " is no live object of the kind the call takes");
}

}  // namespace tarvo::webgpu::ck
