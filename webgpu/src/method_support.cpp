#include "method_support.h"

#include "completions.h"
#include "js/Error.h"

#include "tarvo/webgpu/script_values.h"

namespace tarvo::webgpu {

JSValueRef throwScriptError(JSContextRef ctx, JSValueRef* exception, const std::string& message) {
  if (exception) *exception = makeScriptError(ctx, message);
  return JSValueMakeUndefined(ctx);
}

JSObjectRef makeTypeError(JSContextRef ctx, const std::string& message) {
  // Raised by the engine itself (converting undefined to an object), so a script that replaced
  // the global TypeError cannot change what is thrown; only the message is ours.
  JSValueRef typeError = nullptr;
  JSValueToObject(ctx, JSValueMakeUndefined(ctx), &typeError);
  JSObjectRef error = asObject(ctx, typeError);
  if (!error) return makeScriptError(ctx, message);
  setMember(ctx, error, "message", makeScriptString(ctx, message));
  return error;
}

JSValueRef throwTypeError(JSContextRef ctx, JSValueRef* exception, const std::string& message) {
  if (exception) *exception = makeTypeError(ctx, message);
  return JSValueMakeUndefined(ctx);
}

JSValueRef throwRangeError(JSContextRef ctx, JSValueRef* exception, const std::string& message) {
  if (exception) *exception = js::makeError(ctx, "RangeError", message);
  return JSValueMakeUndefined(ctx);
}

bool injectEncoderError(WGPUCommandEncoder encoder, std::string_view what) {
  if (encoder) wgpuCommandEncoderInjectValidationError(encoder, WGPUStringView{what.data(), what.size()});
  return false;
}

}  // namespace tarvo::webgpu
