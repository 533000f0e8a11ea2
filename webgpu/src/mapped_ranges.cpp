/*
 * Hands scripts ArrayBuffers over private copies of mapped ranges and takes them back when the
 * mapping ends. exposeMappedRange records each copy on its GpuObject, endMappedRanges writes back,
 * detaches and unprotects, and endAllMappedRanges does this without write-back for the buffers
 * still listed in the thread state. A collected buffer takes another path: its ArrayBuffers move
 * to orphanedRanges and are unprotected later. captureArrayBufferDetach must run first, because
 * detaching does nothing until the transfer function is stored.
 */
#include "mapped_ranges.h"

#include "tarvo/webgpu/script_values.h"

#include <cstring>
#include <utility>

namespace tarvo::webgpu {
namespace {

// Drops the engine's share of the copy; the bytes are freed once the MappedRange record's share is
// gone too.
void freeCopy(void*, void* context) { delete static_cast<std::shared_ptr<MappedRangeCopy>*>(context); }

void detach(JSContextRef ctx, JSObjectRef arrayBuffer) {
  JSObjectRef transfer = webGpuThreadState().arrayBufferTransfer;
  if (!transfer) return;
  // transfer(0) detaches the buffer and returns an empty one. A pinned buffer stays attached
  // (the engine refuses); it still views only its own copy.
  JSValueRef zero = JSValueMakeNumber(ctx, 0);
  JSValueRef ignored = nullptr;
  JSObjectCallAsFunction(ctx, transfer, arrayBuffer, 1, &zero, &ignored);
}

}  // namespace

void captureArrayBufferDetach(JSContextRef ctx, WebGpuThreadState& state) {
  // A function kept from an earlier install belongs to that install's context; it is dropped.
  state.arrayBufferTransfer = nullptr;
  // An empty throwaway ArrayBuffer leads to the prototype without looking up the global
  // ArrayBuffer name.
  JSObjectRef probe = JSObjectMakeArrayBufferWithBytesNoCopy(ctx, nullptr, 0, nullptr, nullptr, nullptr);
  JSObjectRef transfer = probe ? asObject(ctx, member(ctx, JSObjectGetPrototype(ctx, probe), "transfer")) : nullptr;
  if (!transfer || !JSObjectIsFunction(ctx, transfer)) return;
  JSValueProtect(ctx, transfer);
  state.arrayBufferTransfer = transfer;
}

void releaseArrayBufferDetach(WebGpuThreadState& state) {
  if (state.arrayBufferTransfer && state.context) JSValueUnprotect(state.context, state.arrayBufferTransfer);
  state.arrayBufferTransfer = nullptr;
}

JSObjectRef exposeMappedRange(JSContextRef ctx, GpuObject& buffer, const void* mapping, void* writable, size_t size) {
  auto copy = std::make_shared<MappedRangeCopy>(size);
  if (size) std::memcpy(copy->bytes.get(), mapping, size);
  copy->writableMapping = writable;
  auto* owner = new std::shared_ptr<MappedRangeCopy>(copy);
  JSValueRef exception = nullptr;
  JSObjectRef arrayBuffer =
      JSObjectMakeArrayBufferWithBytesNoCopy(ctx, copy->bytes.get(), size, freeCopy, owner, &exception);
  if (!arrayBuffer) {
    delete owner;
    return nullptr;
  }
  // Keeps the ArrayBuffer alive after the script drops it, so endMappedRanges still has a valid
  // object to detach.
  JSValueProtect(ctx, arrayBuffer);
  buffer.mappedRanges.push_back({arrayBuffer, std::move(copy)});
  webGpuThreadState().mappedBuffers.insert(&buffer);
  return arrayBuffer;
}

void endMappedRanges(JSContextRef ctx, GpuObject& buffer, bool writeBack) {
  std::vector<MappedRange> ranges = std::exchange(buffer.mappedRanges, {});
  webGpuThreadState().mappedBuffers.erase(&buffer);
  for (MappedRange& range : ranges) {
    // In the order they were handed out, so a later overlapping range wins.
    if (writeBack && range.copy->writableMapping && range.copy->size)
      std::memcpy(range.copy->writableMapping, range.copy->bytes.get(), range.copy->size);
    detach(ctx, range.arrayBuffer);
    JSValueUnprotect(ctx, range.arrayBuffer);
  }
}

// JavaScriptCore forbids context calls inside a finalizer, so nothing is unprotected here, only
// queued.
void orphanMappedRanges(GpuObject& buffer) {
  if (buffer.mappedRanges.empty()) return;
  WebGpuThreadState& state = webGpuThreadState();
  state.mappedBuffers.erase(&buffer);
  for (MappedRange& range : buffer.mappedRanges) state.orphanedRanges.push_back(range.arrayBuffer);
  buffer.mappedRanges.clear();
}

void releaseOrphanedRanges(JSContextRef ctx) {
  std::vector<JSObjectRef> orphans = std::exchange(webGpuThreadState().orphanedRanges, {});
  for (JSObjectRef arrayBuffer : orphans) JSValueUnprotect(ctx, arrayBuffer);
}

void endAllMappedRanges(JSContextRef ctx) {
  WebGpuThreadState& state = webGpuThreadState();
  // endMappedRanges erases from mappedBuffers, so the loop walks a set moved out of the state, not
  // the live one.
  std::unordered_set<GpuObject*> buffers = std::exchange(state.mappedBuffers, {});
  for (GpuObject* buffer : buffers) endMappedRanges(ctx, *buffer, false);
  releaseOrphanedRanges(ctx);
}

}  // namespace tarvo::webgpu
