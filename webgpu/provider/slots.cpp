// Handle slots: how WebGPU objects are named inside the module, and the handle store through
// which realm scripts' objects cross into it.
#include "canvas_kit.h"
#include "object_imports.h"
#include "slot_imports.h"

#include "tarvo/webgpu/script_values.h"
#include "tarvo/webgpu/thread_state.h"

#include "aot/host/host_failure.h"

#include <cmath>
#include <string>
#include <utility>

namespace tarvo::webgpu::ck {
namespace {

// What a checked store lookup yields: the script object's own record, by reference, and that
// object itself, which a caller must protect if a slot is to keep it.
struct ImportedObject {
  GpuObject& record;
  JSObjectRef script;
};

// Fetches the stored value and tests its class before gpuObjectOf reads a record from it. A class
// not yet set up on this thread, a value of another class and a record of another kind all end in
// the same error.
ImportedObject importScriptObject(Gpu& gpu, uint32_t id, GpuKind kind) {
  JSValueRef value = callJsValStore(gpu, gpu.storeGet, id);
  JSClassRef expected = webGpuThreadState().classes[static_cast<size_t>(kind)];
  GpuObject* record =
      expected && JSValueIsObjectOfClass(gpu.context, value, expected) ? gpuObjectOf(gpu.context, value) : nullptr;
  if (!record || record->kind != kind) throwCanvasKitError(gpu, "an imported object is not this host's");
  return {*record, JSValueToObject(gpu.context, value, nullptr)};
}

// Hands the script object kept at import back to the store, whose add function returns its id.
// Just importDevice and importQueue fill scriptObject, so a slot filled any other way is refused.
uint32_t exportScriptObject(Gpu& gpu, Slot& slot) {
  if (!slot.scriptObject) throwCanvasKitError(gpu, "exported an object CanvasKit did not import");
  if (!gpu.store) throwCanvasKitError(gpu, "CanvasKit has not reached __tarvoCanvasKitLoaded");
  JSValueRef arguments[] = {slot.scriptObject};
  JSValueRef exception = nullptr;
  JSValueRef id = JSObjectCallAsFunction(gpu.context, gpu.storeAdd, gpu.store, 1, arguments, &exception);
  if (exception) tarvo_aot::throwHostFailure(gpu.context, exception);
  // Converting the result can itself raise a script exception, hence a second check.
  double number = JSValueToNumber(gpu.context, id, &exception);
  if (exception) tarvo_aot::throwHostFailure(gpu.context, exception);
  return static_cast<uint32_t>(toInt32(number));
}

}  // namespace

// Takes an index and grows the slot list when that index is new; otherwise it reuses a slot that
// releaseSlot has reset. It sets nothing but kind and count, so the other fields must already be
// clear.
AllocatedSlot allocSlot(Gpu& gpu, GpuKind kind) {
  const slots::SlotIndices::Taken taken = *gpu.slotIndices.take();
  if (taken.appended) gpu.slots.emplace_back();
  const auto handle = static_cast<uint32_t>(taken.index);
  Slot& slot = gpu.slots[handle];
  slot.object().kind = kind;
  // This first reference belongs to whoever receives the handle; one releaseSlot without a
  // referenceSlot frees the slot.
  slot.referenceCount = 1;
  return {handle, slot};
}

JSValueRef callJsValStore(Gpu& gpu, JSObjectRef function, double number) {
  if (!gpu.store || !function) throwCanvasKitError(gpu, "CanvasKit has not reached __tarvoCanvasKitLoaded");
  JSValueRef arguments[] = {JSValueMakeNumber(gpu.context, number)};
  JSValueRef exception = nullptr;
  // The store is passed as the function's this value.
  JSValueRef result = JSObjectCallAsFunction(gpu.context, function, gpu.store, 1, arguments, &exception);
  if (exception) tarvo_aot::throwHostFailure(gpu.context, exception);
  return result;
}

// The lookup comes before allocSlot, so a refused id takes no slot.
uint32_t importDevice(Gpu& gpu, uint32_t id) {
  ImportedObject imported = importScriptObject(gpu, id, GpuKind::device);
  AllocatedSlot made = allocSlot(gpu, GpuKind::device);
  made.slot.object().device = imported.record.device;
  // Keeps the garbage collector from taking the object while the slot points to it; releaseSlot
  // undoes this.
  JSValueProtect(gpu.context, imported.script);
  made.slot.scriptObject = imported.script;
  return made.handle;
}

uint32_t importQueue(Gpu& gpu, uint32_t id) {
  ImportedObject imported = importScriptObject(gpu, id, GpuKind::queue);
  AllocatedSlot made = allocSlot(gpu, GpuKind::queue);
  made.slot.object().queue = imported.record.queue;
  JSValueProtect(gpu.context, imported.script);
  made.slot.scriptObject = imported.script;
  return made.handle;
}

// Keeps no script object, so the texture's description is copied along with it and the handle
// cannot be exported again.
uint32_t importTexture(Gpu& gpu, uint32_t id) {
  ImportedObject imported = importScriptObject(gpu, id, GpuKind::texture);
  AllocatedSlot made = allocSlot(gpu, GpuKind::texture);
  GpuObject& record = made.slot.object();
  record.texture = imported.record.texture;
  record.width = imported.record.width;
  record.height = imported.record.height;
  record.depthOrArrayLayers = imported.record.depthOrArrayLayers;
  record.mipLevelCount = imported.record.mipLevelCount;
  record.sampleCount = imported.record.sampleCount;
  record.usage = imported.record.usage;
  record.format = imported.record.format;
  record.dimension = imported.record.dimension;
  return made.handle;
}

uint32_t importTextureView(Gpu& gpu, uint32_t id) {
  ImportedObject imported = importScriptObject(gpu, id, GpuKind::textureView);
  AllocatedSlot made = allocSlot(gpu, GpuKind::textureView);
  made.slot.object().textureView = imported.record.textureView;
  made.slot.object().viewOf = imported.record.viewOf;
  return made.handle;
}

uint32_t exportDevice(Gpu& gpu, uint32_t handle) {
  return exportScriptObject(gpu, liveSlot(gpu, handle, GpuKind::device));
}

uint32_t exportQueue(Gpu& gpu, uint32_t handle) {
  return exportScriptObject(gpu, liveSlot(gpu, handle, GpuKind::queue));
}

// Touches the store alone: handles already imported from this id keep their slots and their
// protection.
void releaseJsHandle(Gpu& gpu, uint32_t id) { callJsValStore(gpu, gpu.storeRemove, id); }

void referenceSlot(Gpu& gpu, uint32_t handle, GpuKind kind) { ++liveSlot(gpu, handle, kind).referenceCount; }

void releaseSlot(Gpu& gpu, uint32_t handle, GpuKind kind) {
  Slot& slot = liveSlot(gpu, handle, kind);
  // With a count of 2, the first release stops here at 1 and the second goes on to free the slot.
  if (--slot.referenceCount != 0) return;
  if (slot.scriptObject) JSValueUnprotect(gpu.context, std::exchange(slot.scriptObject, nullptr));
  // A buffer released while mapped ends its ranges: their copies go back to the module's heap
  // (Dawn's bytes go with the buffer, so nothing is copied back), and a later object in this slot
  // never sees them.
  std::vector<ModuleRange> ranges = std::exchange(slot.ranges, {});
  // A fresh record drops every Dawn reference the old one held.
  slot.record.emplace(kFreeSlot);
  // allocSlot does not reset these, so a reused slot would otherwise start with the old buffer's
  // mapping state.
  slot.mapMode = 0;
  slot.hasRangeList = 0;
  // The index goes back after the slot is cleared, since the next allocSlot may hand it out.
  gpu.slotIndices.give(handle);
  freeModuleRanges(gpu, ranges);
}

}  // namespace tarvo::webgpu::ck
