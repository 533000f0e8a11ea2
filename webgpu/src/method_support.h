#pragma once
// Helpers shared by the native methods of the queue, buffer, texture, encoder and pass classes:
// argument access, the errors they throw, and the validation errors they inject instead of
// handing Dawn an empty handle.

#include "tarvo/webgpu/gpu_object.h"

#include <JavaScriptCore/JavaScript.h>
#include <webgpu/webgpu.h>

#include <string>
#include <string_view>

namespace tarvo::webgpu {

// The argument at `index`, or undefined when it was not passed.
inline JSValueRef argumentAt(JSContextRef ctx, size_t count, const JSValueRef arguments[], size_t index) {
  return index < count ? arguments[index] : JSValueMakeUndefined(ctx);
}

// The slot of the value's record with a reference of its own, or empty for non-GPU values.
template <typename Handle, typename Member>
Handle shareSlot(JSContextRef ctx, JSValueRef value, Member GpuObject::*slot) {
  GpuObject* record = gpuObjectOf(ctx, value);
  return record ? Handle::share((record->*slot).get()) : Handle();
}

// The engine's own TypeError with the message (a script cannot replace its constructor).
JSObjectRef makeTypeError(JSContextRef ctx, const std::string& message);

// Store a plain `Error` (or a `TypeError`) with the message in the call's exception slot; both
// return undefined for the method to return.
JSValueRef throwScriptError(JSContextRef ctx, JSValueRef* exception, const std::string& message);
JSValueRef throwTypeError(JSContextRef ctx, JSValueRef* exception, const std::string& message);
JSValueRef throwRangeError(JSContextRef ctx, JSValueRef* exception, const std::string& message);

// Records a validation error on the encoder, so its finish reports `what` through Dawn's
// error scopes; false, for callers that then skip the Dawn call.
bool injectEncoderError(WGPUCommandEncoder encoder, std::string_view what);

// The same for a method that then returns undefined without its Dawn call.
inline JSValueRef refuse(JSContextRef ctx, WGPUCommandEncoder encoder, std::string_view what) {
  injectEncoderError(encoder, what);
  return JSValueMakeUndefined(ctx);
}

}  // namespace tarvo::webgpu
