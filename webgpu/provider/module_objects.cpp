// Looks a module handle up in its instance's slots without failing the module call: the
// caller decides what a missing object means.
#include "tarvo/webgpu/module_objects.h"

#include "canvas_kit.h"

namespace tarvo::webgpu {

// The pointer is borrowed from the slot, with no reference added: a caller that keeps it past the
// slot's life must take its own.
void* moduleGpuObject(JSGlobalContextRef realm, const void* memoryBase, uint32_t handle, ModuleObjectKind kind) {
  if (!realm || !memoryBase) return nullptr;
  ck::Gpu* gpu = ck::instanceForMemory(realm, memoryBase);
  // Slot 0 exists but is reserved, so handle 0 is refused like one past the end.
  if (!gpu || handle == 0 || handle >= gpu->slots.size()) return nullptr;
  GpuObject& object = gpu->slots[handle].object();
  // A handle of another kind gives null. textureOfView takes a view's handle and answers with the
  // texture behind it.
  switch (kind) {
    case ModuleObjectKind::device: return object.kind == GpuKind::device ? object.device.get() : nullptr;
    case ModuleObjectKind::queue: return object.kind == GpuKind::queue ? object.queue.get() : nullptr;
    case ModuleObjectKind::texture: return object.kind == GpuKind::texture ? object.texture.get() : nullptr;
    case ModuleObjectKind::textureOfView: return object.kind == GpuKind::textureView ? object.viewOf.get() : nullptr;
  }
  return nullptr;
}

size_t moduleLiveObjectCount(JSGlobalContextRef realm) {
  // Held for the whole count, so no instance is released midway.
  std::lock_guard lock(ck::instanceListMutex());
  size_t live = 0;
  for (ck::Gpu* gpu : ck::instanceList()) {
    if (gpu->context != realm) continue;
    for (ck::Slot& slot : gpu->slots)
      if (slot.object().kind != ck::kFreeSlot) ++live;
  }
  return live;
}

void* bindWebGpuForModule(JSGlobalContextRef realm, const tarvo_aot::HostExportView& exports) {
  // Tested before binding, so a module lacking an export gets null and no record is made. A
  // non-null result must go to releaseWebGpuForModule once.
  if (!ck::hasBridgeExports(exports)) return nullptr;
  void* binding = ck::bindCanvasKitInstance(realm);
  if (binding) ck::checkCanvasKitExports(binding, exports);
  return binding;
}

void releaseWebGpuForModule(void* binding) {
  if (binding) ck::releaseCanvasKitInstance(binding);
}

const tarvo_aot::NativeImportEntry* webGpuImportEntry(std::string_view hostName) {
  for (const tarvo_aot::NativeImportEntry& entry : ck::canvasKitWebGpuImports().entries)
    if (entry.hostName == hostName) return &entry;
  return nullptr;
}

}  // namespace tarvo::webgpu
