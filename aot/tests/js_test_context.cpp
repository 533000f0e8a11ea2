/*
 * Runs scripts and converts their results through the JavaScriptCore C API, releasing every string
 * it creates before returning.
 */
#include "js_test_context.h"

#include <vector>

#include "aot/runtime/fault_handler.h"

namespace tarvo_aot::testing {

void installFaultHandlerAfterScriptEngine() {
  // The context serves only for the side effect of its creation, so it is released at once.
  JSGlobalContextRelease(JSGlobalContextCreate(nullptr));
  installFaultHandler();
}

JSValueRef JsTestContext::evaluate(const std::string& script) const {
  JSStringRef source = JSStringCreateWithUTF8CString(script.c_str());
  JSValueRef exception = nullptr;
  JSValueRef result = JSEvaluateScript(context_, source, nullptr, nullptr, 1, &exception);
  JSStringRelease(source);
  return exception != nullptr ? exception : result;
}

void JsTestContext::setGlobal(const char* name, JSValueRef value) const {
  JSStringRef property = JSStringCreateWithUTF8CString(name);
  JSObjectSetProperty(context_, JSContextGetGlobalObject(context_), property, value, kJSPropertyAttributeNone, nullptr);
  JSStringRelease(property);
}

std::string JsTestContext::text(JSValueRef value) const {
  if (value == nullptr) return "<null>";
  // When the conversion throws, as for an object whose toString throws, the string is null and the
  // thrown value is dropped.
  JSStringRef string = JSValueToStringCopy(context_, value, nullptr);
  if (string == nullptr) return "<unconvertible>";
  // The maximum size includes the terminating null, so the buffer is never empty.
  std::vector<char> buffer(JSStringGetMaximumUTF8CStringSize(string));
  JSStringGetUTF8CString(string, buffer.data(), buffer.size());
  JSStringRelease(string);
  return buffer.data();
}

}  // namespace tarvo_aot::testing
