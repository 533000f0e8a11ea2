#pragma once
// The ArrayBuffers that getMappedRange hands to scripts. Each views a copy of its range that the
// ArrayBuffer itself keeps alive, never Dawn's mapping: a script can keep an ArrayBuffer past
// the mapping's life (by transferring it, or by a native call that pins it so it cannot be
// detached), and it must then still reach valid memory. Unmapping writes writable copies back
// into the mapping first and then detaches every ArrayBuffer it handed out.

#include "tarvo/webgpu/gpu_object.h"
#include "tarvo/webgpu/thread_state.h"

#include <JavaScriptCore/JavaScript.h>

#include <cstddef>
#include <cstdint>
#include <memory>

namespace tarvo::webgpu {

struct MappedRangeCopy {
  explicit MappedRangeCopy(size_t size) : bytes(std::make_unique<uint8_t[]>(size ? size : 1)), size(size) {}
  std::unique_ptr<uint8_t[]> bytes;
  size_t size;
  void* writableMapping = nullptr;  // where unmap writes the copy back; null for read mappings
};

// Captures ArrayBuffer.prototype.transfer before any script can replace it.
void captureArrayBufferDetach(JSContextRef ctx, WebGpuThreadState& state);
void releaseArrayBufferDetach(WebGpuThreadState& state);

// A new ArrayBuffer over a copy of `size` bytes at `mapping`; `writable` is where unmap writes
// the copy back (null for a read-only mapping).
JSObjectRef exposeMappedRange(JSContextRef ctx, GpuObject& buffer, const void* mapping, void* writable, size_t size);

// Detaches the buffer's ArrayBuffers (after writing writable copies back when `writeBack`).
void endMappedRanges(JSContextRef ctx, GpuObject& buffer, bool writeBack);

// Finalizer half: hands the collected buffer's ArrayBuffers to the thread for unprotecting.
void orphanMappedRanges(GpuObject& buffer);
void releaseOrphanedRanges(JSContextRef ctx);

// Realm close: the device is gone, so every range still handed out ends without writing back.
void endAllMappedRanges(JSContextRef ctx);

}  // namespace tarvo::webgpu
