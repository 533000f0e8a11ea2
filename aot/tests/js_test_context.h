#pragma once

#include <string>

#include <JavaScriptCore/JavaScript.h>

namespace tarvo_aot::testing {

// A global script context for one test, in its own context group.
class JsTestContext {
 public:
  JsTestContext() : context_(JSGlobalContextCreate(nullptr)) {}
  ~JsTestContext() { JSGlobalContextRelease(context_); }
  JsTestContext(const JsTestContext&) = delete;
  JsTestContext& operator=(const JsTestContext&) = delete;

  JSGlobalContextRef get() const { return context_; }

  // Evaluates script; a thrown exception is returned as the result.
  JSValueRef evaluate(const std::string& script) const;
  void setGlobal(const char* name, JSValueRef value) const;
  // The value converted to a string, as String(value) would.
  std::string text(JSValueRef value) const;

 private:
  JSGlobalContextRef context_;
};

// Sets the process up the way a realm process is when modules first run: the
// script engine has installed its own fault handlers (at its first context),
// then the module host installs its handler in front of them.
void installFaultHandlerAfterScriptEngine();

}  // namespace tarvo_aot::testing
