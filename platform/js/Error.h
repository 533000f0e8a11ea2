#pragma once

#include "js/Value.h"

#include <JavaScriptCore/JavaScript.h>

#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>

namespace tarvo::js {

// What native code learns about a value that script threw.
struct ScriptException {
  std::string name;       // "TypeError", …; empty when a non-Error value was thrown
  std::string message;    // the Error's message, or String(value) for other values
  std::string sourceURL;  // as passed to evaluate()
  std::string stack;
  int line = 0;
  ProtectedValue value;  // the thrown value itself, so it can be rethrown unchanged

  // "name: message", or just the message when there is no name.
  std::string text() const;
};

ScriptException describeException(JSContextRef ctx, JSValueRef exception);

// A script error as a C++ exception. Thrown out of a native function it becomes a script throw:
// of the original value when it came from script, else of a new error of the given constructor.
class Error : public std::runtime_error {
 public:
  explicit Error(const std::string& message);
  Error(std::string name, const std::string& message);
  explicit Error(ScriptException exception);

  const std::string& name() const noexcept { return name_; }
  const std::optional<ScriptException>& scriptException() const noexcept { return script_; }

  // The value a script should see thrown.
  JSValueRef toScriptValue(JSContextRef ctx) const;

 private:
  std::string name_;
  std::optional<ScriptException> script_;
};

// Makes `new <name>(message)` with the context's own constructor (Error, TypeError, RangeError, …);
// unknown names give a plain Error whose name property is set to `name`. Null when the engine
// refuses to make one (its script is being ended).
JSObjectRef makeError(JSContextRef ctx, std::string_view name, std::string_view message);

// Throws js::Error when a C API call reported an exception.
void throwIfException(JSContextRef ctx, JSValueRef exception);

// The outcome of running script: a value, or the exception it threw.
struct Completion {
  JSValueRef value = nullptr;
  std::optional<ScriptException> exception;

  bool ok() const noexcept { return !exception.has_value(); }
};

}  // namespace tarvo::js
