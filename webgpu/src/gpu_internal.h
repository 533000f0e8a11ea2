#pragma once
// Shared by the files that implement the script classes.

#include "tarvo/webgpu/gpu_object.h"
#include "tarvo/webgpu/thread_state.h"

#include <JavaScriptCore/JavaScript.h>

#include <string_view>

namespace tarvo::webgpu {

// The work behind GPU.requestAdapter and GPUAdapter.requestDevice.
JSObjectRef requestAdapter(JSContextRef ctx);
JSObjectRef requestDevice(JSContextRef ctx, GpuObject* adapter, JSValueRef descriptor);

// A canvas context whose object is collected leaves the present list; its current texture is
// unprotected by the next present or the realm's close (a finalizer may not).
void forgetCanvasContext(GpuObject& canvas);

// Makes the twenty classes of this thread in kind order.
void createGpuClasses(WebGpuThreadState& state);

// The receiver's record, or an empty one of kind `gpu` for receivers without a record, so that
// methods read empty slots instead of failing.
GpuObject& receiverRecord(JSContextRef ctx, JSObjectRef thisObject);

// Reports a handle the call needs but did not get as a validation error of `device`, instead of
// passing an empty handle to Dawn. False when the handle is missing.
template <typename Handle>
bool requireHandle(WGPUDevice device, const Handle& handle, std::string_view what);
bool reportMissingHandle(WGPUDevice device, std::string_view what);

template <typename Handle>
bool requireHandle(WGPUDevice device, const Handle& handle, std::string_view what) {
  return handle ? true : reportMissingHandle(device, what);
}

}  // namespace tarvo::webgpu
