// Script methods of GPURenderPassEncoder and GPUComputePassEncoder. setPipeline, setBindGroup
// and end serve both and branch on the receiver's kind. A pass record also holds the encoder it
// was begun on: an argument that names no GPU object is recorded there as a validation error,
// never passed to Dawn as an empty handle.
#include "gpu_internal.h"
#include "gpu_methods.h"
#include "method_support.h"

#include "tarvo/webgpu/descriptor_readers.h"
#include "tarvo/webgpu/enum_tables.h"
#include "tarvo/webgpu/script_values.h"

#include <cstring>
#include <utility>
#include <vector>

namespace tarvo::webgpu::methods {
namespace {

// Builds the TypeError text: notA("end", "pass encoder") gives "end: the receiver is not a pass
// encoder".
std::string notA(const char* method, const char* kind) {
  return std::string(method) + ": the receiver is not a " + kind;
}

bool isRenderPass(const GpuObject& pass) { return pass.kind == GpuKind::renderPass; }

// A receiver of any kind but renderPass is judged by its compute slot, so a record with that slot
// empty fails here and its caller throws the TypeError.
bool hasPass(const GpuObject& pass) { return isRenderPass(pass) ? bool(pass.renderPass) : bool(pass.computePass); }

// Keeps the pass's first argument error for its end; the method then skips its Dawn call.
JSValueRef refuse(JSContextRef ctx, GpuObject& pass, std::string what) {
  // Empty means no error so far. If a bad setPipeline is followed by a bad setBindGroup, the
  // setPipeline text stays. It waits on the pass because WebGPU locks the encoder while a pass is
  // open.
  if (pass.passError.empty()) pass.passError = std::move(what);
  return JSValueMakeUndefined(ctx);
}

using Args = const JSValueRef[];

}  // namespace

// The receiver's kind decides which slot of the argument's record is read. A record whose slot for
// that kind is empty is refused just like a value that has no record at all.
JSValueRef setPipeline(JSContextRef ctx, JSObjectRef, JSObjectRef thisObject, size_t count, Args arguments,
                       JSValueRef* exception) {
  GpuObject& pass = receiverRecord(ctx, thisObject);
  if (!hasPass(pass)) return throwTypeError(ctx, exception, notA("setPipeline", "pass encoder"));
  JSValueRef pipeline = argumentAt(ctx, count, arguments, 0);
  if (isRenderPass(pass)) {
    auto handle = shareSlot<RenderPipelineHandle>(ctx, pipeline, &GpuObject::renderPipeline);
    // A wrong receiver throws, but a wrong argument does not: the script gets undefined, carries
    // on, and meets the error after the pass has ended.
    if (!handle) return refuse(ctx, pass, "setPipeline: pipeline is not a GPURenderPipeline");
    wgpuRenderPassEncoderSetPipeline(pass.renderPass.get(), handle.get());
  } else {
    auto handle = shareSlot<ComputePipelineHandle>(ctx, pipeline, &GpuObject::computePipeline);
    if (!handle) return refuse(ctx, pass, "setPipeline: pipeline is not a GPUComputePipeline");
    wgpuComputePassEncoderSetPipeline(pass.computePass.get(), handle.get());
  }
  return JSValueMakeUndefined(ctx);
}

// The offsets are gathered before the group is checked. When both are wrong, the exception about
// the offsets is what the script sees and no error is kept on the pass.
JSValueRef setBindGroup(JSContextRef ctx, JSObjectRef, JSObjectRef thisObject, size_t count, Args arguments,
                        JSValueRef* exception) {
  GpuObject& pass = receiverRecord(ctx, thisObject);
  if (!hasPass(pass)) return throwTypeError(ctx, exception, notA("setBindGroup", "pass encoder"));
  const uint32_t index = readUint32(ctx, argumentAt(ctx, count, arguments, 0));
  JSValueRef groupValue = argumentAt(ctx, count, arguments, 1);
  JSValueRef offsetsValue = argumentAt(ctx, count, arguments, 2);

  // As many offsets as the call carries: a fixed list would drop some or be written past.
  std::vector<uint32_t> offsets;
  if (!isAbsent(ctx, offsetsValue)) {
    if (JSValueIsArray(ctx, offsetsValue)) {
      // The length is judged before the vector is sized, so a refused length throws without
      // allocating for it.
      const SequenceLength length = readSequenceLength(ctx, offsetsValue, "setBindGroup: dynamic offsets");
      if (length.refusal) return throwRangeError(ctx, exception, *length.refusal);
      offsets.resize(length.length);
      // The bound is the vector's own size, fixed by the length read above. Reading an element may
      // run script that resizes the array, and that must not change how many entries are written.
      for (uint32_t i = 0; i < offsets.size(); ++i) offsets[i] = readUint32(ctx, element(ctx, offsetsValue, i));
    } else {
      const BufferSource data = readBufferSource(ctx, offsetsValue);
      // Bytes short of a whole 32-bit word do not count: a byteLength of 10 gives 2 words. A value
      // without buffer data gives 0 words, so only a start and length of 0 get past the check
      // below.
      const uint64_t words = data.data ? data.byteLength / 4 : 0;
      // Start and length count 32-bit words, not bytes.
      const uint64_t start = readUint64(ctx, argumentAt(ctx, count, arguments, 3));
      const uint64_t length = readUint64(ctx, argumentAt(ctx, count, arguments, 4));
      // The subtraction avoids start + length, which could wrap around at 64 bits, and testing
      // start first keeps words - start from going below zero. With 8 words and a start of 6, a
      // length of 2 passes and 3 throws.
      if (start > words || length > words - start)
        return throwScriptError(ctx, exception, "setBindGroup: the dynamic offsets reach past the end of the data");
      offsets.resize(length);
      // Here words become bytes: a start of 6 copies from byte 24. A zero length skips the copy,
      // since the data pointer may then be null.
      if (length) std::memcpy(offsets.data(), data.data + start * 4, length * 4);
    }
  }

  // An absent group unbinds the index; any other value must be a bind group.
  BindGroupHandle group;
  if (!isAbsent(ctx, groupValue)) {
    group = shareSlot<BindGroupHandle>(ctx, groupValue, &GpuObject::bindGroup);
    if (!group) return refuse(ctx, pass, "setBindGroup: bindGroup is not a GPUBindGroup");
  }
  // With no offsets the vector is empty, so Dawn gets a count of 0 and does not read the pointer.
  // The group's own reference lasts until this method returns.
  if (isRenderPass(pass))
    wgpuRenderPassEncoderSetBindGroup(pass.renderPass.get(), index, group.get(), offsets.size(), offsets.data());
  else wgpuComputePassEncoderSetBindGroup(pass.computePass.get(), index, group.get(), offsets.size(), offsets.data());
  return JSValueMakeUndefined(ctx);
}

JSValueRef endPass(JSContextRef ctx, JSObjectRef, JSObjectRef thisObject, size_t, Args, JSValueRef* exception) {
  GpuObject& pass = receiverRecord(ctx, thisObject);
  if (!hasPass(pass)) return throwTypeError(ctx, exception, notA("end", "pass encoder"));
  // The pass ends before any kept error is injected, because the encoder takes commands of its own
  // again only after that.
  if (isRenderPass(pass)) wgpuRenderPassEncoderEnd(pass.renderPass.get());
  else wgpuComputePassEncoderEnd(pass.computePass.get());
  // The exchange empties passError, so a second end on the same pass does not inject the text
  // again. The string moved out is a temporary that lives until the call returns, which is long
  // enough for the string_view parameter. The pass handle itself stays in the record, so a
  // repeated end still reaches Dawn.
  if (!pass.passError.empty()) injectEncoderError(pass.commandEncoder.get(), std::exchange(pass.passError, {}));
  return JSValueMakeUndefined(ctx);
}

namespace {

// The receiver's render pass, or null after the TypeError was stored.
WGPURenderPassEncoder renderPassOf(JSContextRef ctx, JSObjectRef thisObject, const char* method,
                                   JSValueRef* exception) {
  GpuObject& pass = receiverRecord(ctx, thisObject);
  // Called only to fill the exception slot; its undefined result is dropped because this helper
  // returns a handle. Each caller has to test for null and return at once.
  if (!pass.renderPass) throwTypeError(ctx, exception, notA(method, "GPURenderPassEncoder"));
  return pass.renderPass.get();
}

// The compute counterpart of renderPassOf. The handle is borrowed from the record, so callers
// neither release it nor keep it beyond the call.
WGPUComputePassEncoder computePassOf(JSContextRef ctx, JSObjectRef thisObject, const char* method,
                                     JSValueRef* exception) {
  GpuObject& pass = receiverRecord(ctx, thisObject);
  if (!pass.computePass) throwTypeError(ctx, exception, notA(method, "GPUComputePassEncoder"));
  return pass.computePass.get();
}

}  // namespace

JSValueRef setVertexBuffer(JSContextRef ctx, JSObjectRef, JSObjectRef thisObject, size_t count, Args arguments,
                           JSValueRef* exception) {
  // The receiver is checked before any argument is read, so a call on the wrong object throws
  // without running script conversions such as valueOf.
  WGPURenderPassEncoder pass = renderPassOf(ctx, thisObject, "setVertexBuffer", exception);
  if (!pass) return JSValueMakeUndefined(ctx);
  const uint32_t slot = readUint32(ctx, argumentAt(ctx, count, arguments, 0));
  JSValueRef bufferValue = argumentAt(ctx, count, arguments, 1);
  const uint64_t offset = readUint64(ctx, argumentAt(ctx, count, arguments, 2));
  // Without a size the binding runs from the offset to the end of the buffer: 256 bytes with an
  // offset of 64 leave 192.
  const uint64_t size = readUint64(ctx, argumentAt(ctx, count, arguments, 3), WGPU_WHOLE_SIZE);
  // An absent buffer unbinds the slot; any other value must be a buffer.
  BufferHandle buffer;
  if (!isAbsent(ctx, bufferValue)) {
    buffer = shareSlot<BufferHandle>(ctx, bufferValue, &GpuObject::buffer);
    // renderPassOf returned only the Dawn handle, so the record is fetched again to hold the
    // error.
    if (!buffer) return refuse(ctx, receiverRecord(ctx, thisObject), "setVertexBuffer: buffer is not a GPUBuffer");
  }
  wgpuRenderPassEncoderSetVertexBuffer(pass, slot, buffer.get(), offset, size);
  return JSValueMakeUndefined(ctx);
}

// Unlike setVertexBuffer, this has no way to unbind: an absent buffer gives an empty handle and is
// refused like any other wrong value.
JSValueRef setIndexBuffer(JSContextRef ctx, JSObjectRef, JSObjectRef thisObject, size_t count, Args arguments,
                          JSValueRef* exception) {
  WGPURenderPassEncoder pass = renderPassOf(ctx, thisObject, "setIndexBuffer", exception);
  if (!pass) return JSValueMakeUndefined(ctx);
  auto buffer = shareSlot<BufferHandle>(ctx, argumentAt(ctx, count, arguments, 0), &GpuObject::buffer);
  const auto format = static_cast<WGPUIndexFormat>(
      readEnumValue(ctx, webGpuEnumTables().indexFormat, argumentAt(ctx, count, arguments, 1), WGPUIndexFormat_Uint16));
  const uint64_t offset = readUint64(ctx, argumentAt(ctx, count, arguments, 2));
  const uint64_t size = readUint64(ctx, argumentAt(ctx, count, arguments, 3), WGPU_WHOLE_SIZE);
  if (!buffer) return refuse(ctx, receiverRecord(ctx, thisObject), "setIndexBuffer: buffer is not a GPUBuffer");
  wgpuRenderPassEncoderSetIndexBuffer(pass, buffer.get(), format, offset, size);
  return JSValueMakeUndefined(ctx);
}

JSValueRef draw(JSContextRef ctx, JSObjectRef, JSObjectRef thisObject, size_t count, Args arguments,
                JSValueRef* exception) {
  WGPURenderPassEncoder pass = renderPassOf(ctx, thisObject, "draw", exception);
  if (!pass) return JSValueMakeUndefined(ctx);
  auto at = [&](size_t i, uint32_t fallback) {
    return readUint32(ctx, argumentAt(ctx, count, arguments, i), fallback);
  };
  // Omitted arguments mean one instance, starting at vertex 0 and instance 0: draw(3) is passed on
  // as 3, 1, 0, 0.
  wgpuRenderPassEncoderDraw(pass, at(0, 0), at(1, 1), at(2, 0), at(3, 0));
  return JSValueMakeUndefined(ctx);
}

JSValueRef drawIndexed(JSContextRef ctx, JSObjectRef, JSObjectRef thisObject, size_t count, Args arguments,
                       JSValueRef* exception) {
  WGPURenderPassEncoder pass = renderPassOf(ctx, thisObject, "drawIndexed", exception);
  if (!pass) return JSValueMakeUndefined(ctx);
  auto at = [&](size_t i, uint32_t fallback) {
    return readUint32(ctx, argumentAt(ctx, count, arguments, i), fallback);
  };
  // The only signed argument, which is why it bypasses the lambda. It is added to each index and
  // may be negative: index 10 with a baseVertex of -4 fetches vertex 6.
  const int32_t baseVertex = readInt32(ctx, argumentAt(ctx, count, arguments, 3));
  wgpuRenderPassEncoderDrawIndexed(pass, at(0, 0), at(1, 1), at(2, 0), baseVertex, at(4, 0));
  return JSValueMakeUndefined(ctx);
}

namespace {

// Shared body of the two indirect draws, whose Dawn functions have the same signature. `call` is
// the Dawn function and `method` names the script method in errors. The draw's counts sit in the
// GPU buffer, so they cannot be checked here; only the buffer argument is.
template <typename Call>
JSValueRef drawIndirectWith(JSContextRef ctx, JSObjectRef thisObject, size_t count, Args arguments,
                            JSValueRef* exception, const char* method, Call call) {
  WGPURenderPassEncoder pass = renderPassOf(ctx, thisObject, method, exception);
  if (!pass) return JSValueMakeUndefined(ctx);
  auto buffer = shareSlot<BufferHandle>(ctx, argumentAt(ctx, count, arguments, 0), &GpuObject::buffer);
  // Read before the buffer is tested, so the offset's conversion runs even for a call that is then
  // refused.
  const uint64_t offset = readUint64(ctx, argumentAt(ctx, count, arguments, 1));
  if (!buffer)
    return refuse(ctx, receiverRecord(ctx, thisObject), std::string(method) + ": indirectBuffer is not a GPUBuffer");
  call(pass, buffer.get(), offset);
  return JSValueMakeUndefined(ctx);
}

}  // namespace

JSValueRef drawIndirect(JSContextRef ctx, JSObjectRef, JSObjectRef thisObject, size_t count, Args arguments,
                        JSValueRef* exception) {
  return drawIndirectWith(ctx, thisObject, count, arguments, exception, "drawIndirect",
                          wgpuRenderPassEncoderDrawIndirect);
}

// Differs from drawIndirect only in the name and the Dawn function, so a change to argument
// handling belongs in drawIndirectWith.
JSValueRef drawIndexedIndirect(JSContextRef ctx, JSObjectRef, JSObjectRef thisObject, size_t count, Args arguments,
                               JSValueRef* exception) {
  return drawIndirectWith(ctx, thisObject, count, arguments, exception, "drawIndexedIndirect",
                          wgpuRenderPassEncoderDrawIndexedIndirect);
}

JSValueRef setViewport(JSContextRef ctx, JSObjectRef, JSObjectRef thisObject, size_t count, Args arguments,
                       JSValueRef* exception) {
  WGPURenderPassEncoder pass = renderPassOf(ctx, thisObject, "setViewport", exception);
  if (!pass) return JSValueMakeUndefined(ctx);
  auto at = [&](size_t i, float fallback) { return readFloat(ctx, argumentAt(ctx, count, arguments, i), fallback); };
  // Only the maximum depth falls back to 1. A call with four arguments therefore gets the full
  // depth range: setViewport(0, 0, 640, 480) is passed on as 0, 0, 640, 480, 0, 1.
  wgpuRenderPassEncoderSetViewport(pass, at(0, 0), at(1, 0), at(2, 0), at(3, 0), at(4, 0), at(5, 1));
  return JSValueMakeUndefined(ctx);
}

JSValueRef setScissorRect(JSContextRef ctx, JSObjectRef, JSObjectRef thisObject, size_t count, Args arguments,
                          JSValueRef* exception) {
  WGPURenderPassEncoder pass = renderPassOf(ctx, thisObject, "setScissorRect", exception);
  if (!pass) return JSValueMakeUndefined(ctx);
  // Unlike the lambda in draw, this takes no fallback, as none of the four values has a special
  // default. The rectangle is not compared with the attachment size here.
  auto at = [&](size_t i) { return readUint32(ctx, argumentAt(ctx, count, arguments, i)); };
  wgpuRenderPassEncoderSetScissorRect(pass, at(0), at(1), at(2), at(3));
  return JSValueMakeUndefined(ctx);
}

JSValueRef setBlendConstant(JSContextRef ctx, JSObjectRef, JSObjectRef thisObject, size_t count, Args arguments,
                            JSValueRef* exception) {
  WGPURenderPassEncoder pass = renderPassOf(ctx, thisObject, "setBlendConstant", exception);
  if (!pass) return JSValueMakeUndefined(ctx);
  const Color color = readColor(ctx, argumentAt(ctx, count, arguments, 0));
  // The initializer is positional, so the order r, g, b, a has to follow WGPUColor's fields. The
  // struct is a local and its address is good only during the call below.
  const WGPUColor value{color.r, color.g, color.b, color.a};
  wgpuRenderPassEncoderSetBlendConstant(pass, &value);
  return JSValueMakeUndefined(ctx);
}

JSValueRef setStencilReference(JSContextRef ctx, JSObjectRef, JSObjectRef thisObject, size_t count, Args arguments,
                               JSValueRef* exception) {
  WGPURenderPassEncoder pass = renderPassOf(ctx, thisObject, "setStencilReference", exception);
  if (!pass) return JSValueMakeUndefined(ctx);
  wgpuRenderPassEncoderSetStencilReference(pass, readUint32(ctx, argumentAt(ctx, count, arguments, 0)));
  return JSValueMakeUndefined(ctx);
}

JSValueRef dispatchWorkgroups(JSContextRef ctx, JSObjectRef, JSObjectRef thisObject, size_t count, Args arguments,
                              JSValueRef* exception) {
  WGPUComputePassEncoder pass = computePassOf(ctx, thisObject, "dispatchWorkgroups", exception);
  if (!pass) return JSValueMakeUndefined(ctx);
  auto at = [&](size_t i, uint32_t fallback) {
    return readUint32(ctx, argumentAt(ctx, count, arguments, i), fallback);
  };
  // The y and z counts fall back to 1, because a zero in any dimension would run no workgroups:
  // dispatchWorkgroups(8) is passed on as 8, 1, 1.
  wgpuComputePassEncoderDispatchWorkgroups(pass, at(0, 0), at(1, 1), at(2, 1));
  return JSValueMakeUndefined(ctx);
}

// Follows the same steps as drawIndirectWith, but cannot use it because that helper resolves a
// render pass. The workgroup counts come from the buffer when the GPU runs the pass.
JSValueRef dispatchWorkgroupsIndirect(JSContextRef ctx, JSObjectRef, JSObjectRef thisObject, size_t count,
                                      Args arguments, JSValueRef* exception) {
  WGPUComputePassEncoder pass = computePassOf(ctx, thisObject, "dispatchWorkgroupsIndirect", exception);
  if (!pass) return JSValueMakeUndefined(ctx);
  auto buffer = shareSlot<BufferHandle>(ctx, argumentAt(ctx, count, arguments, 0), &GpuObject::buffer);
  const uint64_t offset = readUint64(ctx, argumentAt(ctx, count, arguments, 1));
  // The error goes to the compute pass's record, and endPass later moves it to the encoder just as
  // it does for a render pass.
  if (!buffer)
    return refuse(ctx, receiverRecord(ctx, thisObject),
                  "dispatchWorkgroupsIndirect: indirectBuffer is not a GPUBuffer");
  wgpuComputePassEncoderDispatchWorkgroupsIndirect(pass, buffer.get(), offset);
  return JSValueMakeUndefined(ctx);
}

}  // namespace tarvo::webgpu::methods
