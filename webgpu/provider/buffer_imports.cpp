// Buffers and mapping: the module reads and writes mapped buffers through copies in its own
// memory, made from its heap, copied back into Dawn's bytes at unmap and freed when they end.
#include "module_memory.h"
#include "object_imports.h"
#include "slot_handles.h"

#include <utility>

namespace tarvo::webgpu::ck {
namespace {

constexpr uint32_t kWholeMapSize = 0xFFFFFFFF;
constexpr uint32_t kMapWrite = 2;

uint64_t rangeLength(const Slot& slot, uint32_t offset, uint32_t size) {
  if (size != kWholeMapSize) return size;
  const uint64_t recorded = slot.record->size;
  return offset < recorded ? recorded - offset : 0;
}

// Copies writable ranges back into Dawn's bytes and frees every copy; the slot's list is empty
// afterwards, whatever the module's heap does.
void unmapRanges(Gpu& gpu, Slot& slot) {
  std::vector<ModuleRange> ranges = std::exchange(slot.ranges, {});
  slot.hasRangeList = 0;
  for (const ModuleRange& range : ranges)
    if (range.writable) std::memcpy(range.dawn, moduleBytes(gpu, range.copy, range.length), range.length);
  freeModuleRanges(gpu, ranges);
}

uint32_t handOutRange(Gpu& gpu, uint32_t buffer, uint32_t offset, uint32_t size, bool writable) {
  Slot& slot = liveSlot(gpu, buffer, GpuKind::buffer);
  if (writable && slot.mapMode != kMapWrite) return 0;
  const uint64_t length = rangeLength(slot, offset, size);
  WGPUBuffer raw = slot.object().buffer.get();
  void* dawn = writable ? wgpuBufferGetMappedRange(raw, offset, length) : nullptr;
  const void* bytes = dawn ? dawn : wgpuBufferGetConstMappedRange(raw, offset, length);
  if (!bytes) return 0;
  if (!slot.hasRangeList) throwCanvasKitError(gpu, "the buffer has no unmap list");
  if (length > UINT32_MAX) return 0;  // no copy of it fits in module memory
  const uint32_t copy = moduleMemalign(gpu, 16, static_cast<uint32_t>(length));
  if (copy == 0) return 0;  // the module's heap has no room
  // `_memalign` may have run module code; the slot table itself does not move.
  uint8_t* target = moduleBytes(gpu, copy, length);
  // A writable copy starts with the buffer's current bytes too: at unmap every byte of it goes
  // back to Dawn, so bytes the module did not write must be the ones that were there.
  std::memcpy(target, bytes, length);
  // Only a range Dawn handed out for writing is ever written back.
  slot.ranges.push_back({copy, dawn, length, dawn != nullptr});
  return copy;
}

}  // namespace

void freeModuleRanges(Gpu& gpu, const std::vector<ModuleRange>& ranges) {
  for (const ModuleRange& range : ranges) moduleFree(gpu, range.copy);
}

uint32_t deviceCreateBuffer(Gpu& gpu, uint32_t device, uint32_t descriptor) {
  WGPUDevice raw = liveObject<GpuKind::device>(gpu, device);
  ModuleRecord read(gpu, descriptor, 28);
  WGPUBufferDescriptor dawn = WGPU_BUFFER_DESCRIPTOR_INIT;
  dawn.usage = read.u32(8);
  dawn.size = read.u64(16);
  dawn.mappedAtCreation = read.u32(24) != 0;
  AllocatedSlot made = storeCreated<GpuKind::buffer>(gpu, wgpuDeviceCreateBuffer(raw, &dawn));
  GpuObject& record = made.slot.object();
  record.size = dawn.size;
  record.usage = read.u32(8);
  record.mapState = dawn.mappedAtCreation ? 2 : 0;
  made.slot.mapMode = dawn.mappedAtCreation ? kMapWrite : 0;
  made.slot.hasRangeList = dawn.mappedAtCreation ? 1 : 0;
  return made.handle;
}

void bufferMapAsync(Gpu& gpu, uint32_t buffer, uint32_t mode, uint32_t offset, uint32_t size, uint32_t callback,
                    uint32_t userData) {
  Slot& slot = liveSlot(gpu, buffer, GpuKind::buffer);
  slot.mapMode = mode;
  // Ranges of an earlier mapping end here: their copies go back to the module's heap.
  std::vector<ModuleRange> ended = std::exchange(slot.ranges, {});
  slot.hasRangeList = 1;
  slot.object().mapState = 1;
  const uint64_t length = rangeLength(slot, offset, size);
  wgpuBufferMapAsync(slot.object().buffer.get(), mode, offset, length,
                     bufferMapCallback(gpu, callback, userData, buffer));
  freeModuleRanges(gpu, ended);
}

uint32_t bufferGetMappedRange(Gpu& gpu, uint32_t buffer, uint32_t offset, uint32_t size) {
  return handOutRange(gpu, buffer, offset, size, true);
}

uint32_t bufferGetConstMappedRange(Gpu& gpu, uint32_t buffer, uint32_t offset, uint32_t size) {
  return handOutRange(gpu, buffer, offset, size, false);
}

void bufferUnmap(Gpu& gpu, uint32_t buffer) {
  Slot& slot = liveSlot(gpu, buffer, GpuKind::buffer);
  if (!slot.hasRangeList) return;
  // Dawn's bytes are only valid until its unmap, so the copies go back first.
  unmapRanges(gpu, slot);
  wgpuBufferUnmap(slot.object().buffer.get());
  slot.object().mapState = 0;
}

void bufferDestroy(Gpu& gpu, uint32_t buffer) {
  Slot& slot = liveSlot(gpu, buffer, GpuKind::buffer);
  if (slot.hasRangeList) unmapRanges(gpu, slot);
  wgpuBufferDestroy(slot.object().buffer.get());
}

uint32_t bufferGetMapState(Gpu& gpu, uint32_t buffer) {
  return liveSlot(gpu, buffer, GpuKind::buffer).object().mapState + 1;
}

uint64_t bufferGetSize(Gpu& gpu, uint32_t buffer) { return liveSlot(gpu, buffer, GpuKind::buffer).object().size; }

uint32_t bufferGetUsage(Gpu& gpu, uint32_t buffer) {
  return static_cast<uint32_t>(liveSlot(gpu, buffer, GpuKind::buffer).object().usage);
}

void bufferSetLabel(Gpu& gpu, uint32_t buffer, uint32_t) { liveSlot(gpu, buffer, GpuKind::buffer); }

}  // namespace tarvo::webgpu::ck
