/*
 * Carries errors both ways between script and C++. A thrown script value is described field by
 * field and wrapped in a C++ exception, which keeps the value so that it can be thrown again
 * unchanged. Errors that began in C++ get a script error object only when they are handed back to
 * script.
 */
#include "js/Error.h"

#include "js/String.h"

#include <cmath>
#include <utility>

namespace tarvo::js {
namespace {

// Property reads while describing an exception must not throw again.
std::string stringProperty(JSContextRef ctx, JSObjectRef object, const char* name) {
  String key(name);
  JSValueRef ignored = nullptr;
  JSValueRef value = JSObjectGetProperty(ctx, object, key.get(), &ignored);
  // A missing property reads as undefined, which would otherwise turn into the text "undefined".
  if (ignored || !value || JSValueIsUndefined(ctx, value) || JSValueIsNull(ctx, value)) return {};
  String text = String::adopt(JSValueToStringCopy(ctx, value, &ignored));
  return ignored ? std::string() : text.utf8();
}

int intProperty(JSContextRef ctx, JSObjectRef object, const char* name) {
  String key(name);
  JSValueRef ignored = nullptr;
  JSValueRef value = JSObjectGetProperty(ctx, object, key.get(), &ignored);
  if (ignored || !value || !JSValueIsNumber(ctx, value)) return 0;
  double number = JSValueToNumber(ctx, value, &ignored);
  // Casting NaN or an infinity to int is undefined, so both become 0.
  return std::isfinite(number) ? static_cast<int>(number) : 0;
}

// Tests against the Error constructor that this context's global object holds now. If script has
// replaced it with a primitive, nothing counts as an error and exceptions are described by their
// string form.
bool isErrorObject(JSContextRef ctx, JSObjectRef object) {
  JSObjectRef global = JSContextGetGlobalObject(ctx);
  String key("Error");
  JSValueRef ignored = nullptr;
  JSValueRef constructor = JSObjectGetProperty(ctx, global, key.get(), &ignored);
  if (ignored || !JSValueIsObject(ctx, constructor)) return false;
  bool result = JSValueIsInstanceOfConstructor(ctx, object, JSValueToObject(ctx, constructor, nullptr), &ignored);
  return !ignored && result;
}

}  // namespace

std::string ScriptException::text() const { return name.empty() ? message : name + ": " + message; }

ScriptException describeException(JSContextRef ctx, JSValueRef exception) {
  ScriptException result;
  // Kept before any property is read, since those reads can run script getters.
  result.value = ProtectedValue(ctx, exception);
  if (exception && JSValueIsObject(ctx, exception)) {
    JSObjectRef object = JSValueToObject(ctx, exception, nullptr);
    if (object && isErrorObject(ctx, object)) {
      result.name = stringProperty(ctx, object, "name");
      result.message = stringProperty(ctx, object, "message");
      result.sourceURL = stringProperty(ctx, object, "sourceURL");
      result.stack = stringProperty(ctx, object, "stack");
      result.line = intProperty(ctx, object, "line");
      return result;
    }
  }
  if (exception) {
    JSValueRef ignored = nullptr;
    // Conversion can itself throw, for a Symbol or for an object whose toString throws; the
    // placeholder stands in then. Throwing the string "oops" gives an empty name and the message
    // "oops".
    String text = String::adopt(JSValueToStringCopy(ctx, exception, &ignored));
    result.message = ignored ? std::string("(unprintable exception)") : text.utf8();
  }
  return result;
}

Error::Error(const std::string& message) : Error("Error", message) {}

Error::Error(std::string name, const std::string& message) : std::runtime_error(message), name_(std::move(name)) {}

// The base class and name_ copy from the exception before script_ moves it away. Members
// initialize in declaration order, so name_ must stay declared ahead of script_.
Error::Error(ScriptException exception)
    : std::runtime_error(exception.text()), name_(exception.name), script_(std::move(exception)) {}

JSValueRef Error::toScriptValue(JSContextRef ctx) const {
  if (script_ && script_->value) return script_->value.get();
  return makeError(ctx, name_, what());
}

JSObjectRef makeError(JSContextRef ctx, std::string_view name, std::string_view message) {
  JSValueRef text = makeString(ctx, message);
  JSValueRef ignored = nullptr;
  if (!name.empty() && name != "Error") {
    String key(name);
    JSValueRef constructor = JSObjectGetProperty(ctx, JSContextGetGlobalObject(ctx), key.get(), &ignored);
    if (!ignored && JSValueIsObject(ctx, constructor)) {
      JSObjectRef constructorObject = JSValueToObject(ctx, constructor, nullptr);
      if (constructorObject && JSObjectIsConstructor(ctx, constructorObject)) {
        // Script may have replaced the global constructor, so its result is used only if it really
        // is an Error; otherwise the plain error below takes over.
        JSObjectRef error = JSObjectCallAsConstructor(ctx, constructorObject, 1, &text, &ignored);
        if (!ignored && error && isErrorObject(ctx, error)) return error;
      }
    }
  }
  // Drops a failure left by the constructor attempt; the fallback starts afresh.
  ignored = nullptr;
  JSObjectRef error = JSObjectMakeError(ctx, 1, &text, &ignored);
  // A script being ended is refused every new object, its errors too: there is then no
  // error to name, and the termination is what unwinds the script.
  if (!error) return nullptr;
  // Reached with a name such as "CustomError" that has no usable constructor. The property is not
  // enumerable, so it stays out of for-in loops over the error.
  if (!name.empty() && name != "Error") {
    String key("name");
    JSObjectSetProperty(ctx, error, key.get(), makeString(ctx, name), kJSPropertyAttributeDontEnum, &ignored);
  }
  return error;
}

void throwIfException(JSContextRef ctx, JSValueRef exception) {
  if (exception) throw Error(describeException(ctx, exception));
}

}  // namespace tarvo::js
