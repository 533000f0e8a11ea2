#pragma once

#include "js/Error.h"

#include <JavaScriptCore/JavaScript.h>

#include <span>
#include <string_view>

namespace tarvo::js {

// A global context in a context group of its own. Contexts in one group share a lock, so only
// separate groups let two threads run script at the same time.
class GlobalContext {
 public:
  explicit GlobalContext(std::string_view name = {});
  GlobalContext(const GlobalContext&) = delete;
  GlobalContext& operator=(const GlobalContext&) = delete;
  GlobalContext(GlobalContext&& other) noexcept;
  GlobalContext& operator=(GlobalContext&& other) noexcept;
  ~GlobalContext();

  JSGlobalContextRef get() const noexcept { return ctx_; }
  JSObjectRef globalObject() const noexcept { return JSContextGetGlobalObject(ctx_); }

  // Runs a script; `sourceURL` and `startingLine` show up in the exceptions it throws.
  Completion evaluate(std::string_view script, std::string_view sourceURL = {}, int startingLine = 1) const;
  // Calls a function value with the given receiver (nullptr for undefined).
  Completion call(JSObjectRef function, JSObjectRef thisObject, std::span<const JSValueRef> arguments = {}) const;

 private:
  void release() noexcept;
  JSContextGroupRef group_ = nullptr;
  JSGlobalContextRef ctx_ = nullptr;
};

// Calls a function in any context; a script exception comes back in the Completion.
Completion callFunction(JSContextRef ctx, JSObjectRef function, JSObjectRef thisObject,
                        std::span<const JSValueRef> arguments = {});

}  // namespace tarvo::js
