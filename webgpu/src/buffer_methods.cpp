// Script methods and attributes of GPUBuffer: mapping, mapped ranges, unmap and destroy.
#include "gpu_methods.h"
#include "gpu_wait.h"

#include "completions.h"
#include "gpu_internal.h"
#include "mapped_ranges.h"
#include "method_support.h"

#include "tarvo/webgpu/script_values.h"

namespace tarvo::webgpu::methods {
namespace {

// The rest of the buffer from `offset`, or 0 past its end.
uint64_t restOf(const GpuObject& buffer, uint64_t offset) { return offset < buffer.size ? buffer.size - offset : 0; }

// Takes the script-visible method name, so notABuffer("destroy") names the method as script spells
// it and not the C++ function destroyBuffer.
std::string notABuffer(const char* method) { return std::string(method) + ": the receiver is not a GPUBuffer"; }

}  // namespace

// A wrong receiver rejects the returned promise and does not throw, which is why the exception
// parameter has no name. The promise has to exist before the receiver is checked.
JSValueRef mapAsync(JSContextRef ctx, JSObjectRef, JSObjectRef thisObject, size_t count, const JSValueRef arguments[],
                    JSValueRef*) {
  NewGpuPromise result = newGpuPromise(ctx);
  GpuObject& buffer = receiverRecord(ctx, thisObject);
  if (!buffer.buffer) {
    settleGpuPromise(result.id, false, makeTypeError(ctx, notABuffer("mapAsync")));
    return result.promise;
  }
  const uint64_t mode = readUint64(ctx, argumentAt(ctx, count, arguments, 0));
  const uint64_t offset = readUint64(ctx, argumentAt(ctx, count, arguments, 1));
  // With no size given, the range runs to the end of the buffer: for 256 bytes and offset 64 that
  // is 192, and for offset 300 it is 0.
  const uint64_t size = readUint64(ctx, argumentAt(ctx, count, arguments, 2), restOf(buffer, offset));
  // Set before Dawn is called, because the completion later overwrites it with 2 or 0. Setting it
  // afterwards could replace a result that had already arrived.
  buffer.mapState = 1;
  awaitPromiseFromDawn(result.id,
                       wgpuBufferMapAsync(buffer.buffer.get(), mode, offset, size,
                                          mapAsyncCallback(result.id, webGpuThreadState().completionSink, buffer)));
  return result.promise;
}

JSValueRef getMappedRange(JSContextRef ctx, JSObjectRef, JSObjectRef thisObject, size_t count,
                          const JSValueRef arguments[], JSValueRef* exception) {
  releaseOrphanedRanges(ctx);
  GpuObject& buffer = receiverRecord(ctx, thisObject);
  if (!buffer.buffer) return throwTypeError(ctx, exception, notABuffer("getMappedRange"));
  const uint64_t offset = readUint64(ctx, argumentAt(ctx, count, arguments, 0));
  // The check below subtracts instead of adding offset and size, so huge values cannot wrap
  // around. For a 256-byte buffer and offset 64, a size of 192 passes and 193 is refused.
  const uint64_t size = readUint64(ctx, argumentAt(ctx, count, arguments, 1), restOf(buffer, offset));
  // Dawn reads the largest size as "the rest of the mapping"; the copy needs the real length.
  if (offset > buffer.size || size > buffer.size - offset)
    return throwScriptError(ctx, exception, "getMappedRange failed");
  // Dawn returns null here for a buffer mapped only for reading, so the const call is tried next.
  // In that case writable stays null and exposeMappedRange receives just the read pointer.
  void* writable = wgpuBufferGetMappedRange(buffer.buffer.get(), offset, size);
  const void* mapping = writable ? writable : wgpuBufferGetConstMappedRange(buffer.buffer.get(), offset, size);
  if (!mapping) return throwScriptError(ctx, exception, "getMappedRange failed");
  JSObjectRef arrayBuffer = exposeMappedRange(ctx, buffer, mapping, writable, size);
  if (!arrayBuffer) return throwScriptError(ctx, exception, "getMappedRange failed");
  return arrayBuffer;
}

JSValueRef unmap(JSContextRef ctx, JSObjectRef, JSObjectRef thisObject, size_t, const JSValueRef[],
                 JSValueRef* exception) {
  releaseOrphanedRanges(ctx);
  GpuObject& buffer = receiverRecord(ctx, thisObject);
  if (!buffer.buffer) return throwTypeError(ctx, exception, notABuffer("unmap"));
  // Has to come before wgpuBufferUnmap: Dawn's mapped pointers are no longer valid after that
  // call.
  endMappedRanges(ctx, buffer, true);
  wgpuBufferUnmap(buffer.buffer.get());
  // Script sees "unmapped" at once, without waiting for any Dawn callback.
  buffer.mapState = 0;
  return JSValueMakeUndefined(ctx);
}

JSValueRef destroyBuffer(JSContextRef ctx, JSObjectRef, JSObjectRef thisObject, size_t, const JSValueRef[],
                         JSValueRef* exception) {
  releaseOrphanedRanges(ctx);
  GpuObject& buffer = receiverRecord(ctx, thisObject);
  if (!buffer.buffer) return throwTypeError(ctx, exception, notABuffer("destroy"));
  // The exposed ranges end while Dawn's mapping still exists, as in unmap, but this path passes
  // false where unmap passes true.
  endMappedRanges(ctx, buffer, false);
  wgpuBufferDestroy(buffer.buffer.get());
  return JSValueMakeUndefined(ctx);
}

JSValueRef bufferSize(JSContextRef ctx, JSObjectRef object, JSStringRef, JSValueRef*) {
  // Script numbers are doubles, so sizes are exact up to 2^53 bytes.
  return JSValueMakeNumber(ctx, static_cast<double>(receiverRecord(ctx, object).size));
}

JSValueRef bufferUsage(JSContextRef ctx, JSObjectRef object, JSStringRef, JSValueRef*) {
  return JSValueMakeNumber(ctx, static_cast<double>(receiverRecord(ctx, object).usage));
}

JSValueRef bufferMapState(JSContextRef ctx, JSObjectRef object, JSStringRef, JSValueRef*) {
  const uint32_t state = receiverRecord(ctx, object).mapState;
  // mapAsync stores 1, a successful completion stores 2, and a failed one or unmap stores 0.
  // Values other than 1 and 2 read as "unmapped".
  return makeScriptString(ctx, state == 2 ? "mapped" : state == 1 ? "pending" : "unmapped");
}

}  // namespace tarvo::webgpu::methods
