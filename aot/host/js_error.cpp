#include "aot/host/js_error.h"

#include <memory>
#include <string>

namespace tarvo_aot {
namespace {

using JsString = std::unique_ptr<OpaqueJSString, decltype(&JSStringRelease)>;

JsString makeJsString(const std::string& text) {
  return JsString(JSStringCreateWithUTF8CString(text.c_str()), &JSStringRelease);
}

}  // namespace

JSObjectRef makeJsError(JSContextRef context, const char* constructorName, std::string_view message) {
  JsString name = makeJsString(constructorName);
  JsString text = makeJsString(std::string(message));
  const JSValueRef messageValue = JSValueMakeString(context, text.get());
  const JSValueRef constructor =
      JSObjectGetProperty(context, JSContextGetGlobalObject(context), name.get(), nullptr);
  JSValueRef exception = nullptr;
  JSObjectRef error = nullptr;
  if (constructor != nullptr && JSValueIsObject(context, constructor)) {
    error = JSObjectCallAsConstructor(context, const_cast<JSObjectRef>(constructor), 1, &messageValue,
                                      &exception);
  } else {
    error = JSObjectMakeError(context, 1, &messageValue, &exception);
  }
  return exception != nullptr ? nullptr : error;
}

}  // namespace tarvo_aot
