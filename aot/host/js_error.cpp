/*
 * Builds a script error object through a constructor looked up by name on the context's global
 * object.
 */
#include "aot/host/js_error.h"

#include "js/String.h"

namespace tarvo_aot {

JSObjectRef makeJsError(JSContextRef context, const char* constructorName, std::string_view message) {
  const tarvo::js::String name(constructorName);
  const tarvo::js::String text(message);
  const JSValueRef messageValue = JSValueMakeString(context, text.get());
  // Looked up at call time, so a script that replaced this global decides what gets constructed.
  const JSValueRef constructor = JSObjectGetProperty(context, JSContextGetGlobalObject(context), name.get(), nullptr);
  JSValueRef exception = nullptr;
  JSObjectRef error = nullptr;
  if (constructor != nullptr && JSValueIsObject(context, constructor)) {
    error = JSObjectCallAsConstructor(context, const_cast<JSObjectRef>(constructor), 1, &messageValue, &exception);
  } else {
    error = JSObjectMakeError(context, 1, &messageValue, &exception);
  }
  // The thrown value is dropped here; the caller learns of it only through the null result.
  return exception != nullptr ? nullptr : error;
}

}  // namespace tarvo_aot
