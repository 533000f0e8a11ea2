/*
 * Owns one engine context and its group, and runs scripts and functions in it. Exceptions from
 * script don't surface as C++ exceptions: evaluation and calls both return a completion holding
 * either a value or a description of what was thrown.
 */
#include "js/GlobalContext.h"

#include "js/String.h"

#include <utility>

namespace tarvo::js {

// ctx_ is created from group_, so group_ must stay declared first in the class.
GlobalContext::GlobalContext(std::string_view name)
    : group_(JSContextGroupCreate()), ctx_(JSGlobalContextCreateInGroup(group_, nullptr)) {
  if (!name.empty()) {
    String string(name);
    JSGlobalContextSetName(ctx_, string.get());
  }
}

// The source is left with null handles, which its destructor skips.
GlobalContext::GlobalContext(GlobalContext&& other) noexcept
    : group_(std::exchange(other.group_, nullptr)), ctx_(std::exchange(other.ctx_, nullptr)) {}

GlobalContext& GlobalContext::operator=(GlobalContext&& other) noexcept {
  // Without this check, moving an object onto itself would release the context it is meant to
  // keep.
  if (this != &other) {
    release();
    group_ = std::exchange(other.group_, nullptr);
    ctx_ = std::exchange(other.ctx_, nullptr);
  }
  return *this;
}

GlobalContext::~GlobalContext() { release(); }

void GlobalContext::release() noexcept {
  // The context holds its own reference to the group, so the order only matters for clarity.
  if (ctx_) JSGlobalContextRelease(std::exchange(ctx_, nullptr));
  if (group_) JSContextGroupRelease(std::exchange(group_, nullptr));
}

Completion GlobalContext::evaluate(std::string_view script, std::string_view sourceURL, int startingLine) const {
  String source(script);
  String url(sourceURL);
  JSValueRef exception = nullptr;
  // An empty URL is passed as null, so the engine treats the script as having no source URL rather
  // than an empty one.
  JSValueRef value =
      JSEvaluateScript(ctx_, source.get(), nullptr, sourceURL.empty() ? nullptr : url.get(), startingLine, &exception);
  if (exception) return {nullptr, describeException(ctx_, exception)};
  return {value, std::nullopt};
}

Completion GlobalContext::call(JSObjectRef function, JSObjectRef thisObject,
                               std::span<const JSValueRef> arguments) const {
  return callFunction(ctx_, function, thisObject, arguments);
}

Completion callFunction(JSContextRef ctx, JSObjectRef function, JSObjectRef thisObject,
                        std::span<const JSValueRef> arguments) {
  // A null or non-callable value gives the caller a TypeError in the completion, the same route as
  // an exception thrown by the function, so callers need only one check.
  if (!function || !JSObjectIsFunction(ctx, function)) {
    JSValueRef error = makeError(ctx, "TypeError", "value is not a function");
    return {nullptr, describeException(ctx, error)};
  }
  JSValueRef exception = nullptr;
  JSValueRef value = JSObjectCallAsFunction(ctx, function, thisObject, arguments.size(), arguments.data(), &exception);
  if (exception) return {nullptr, describeException(ctx, exception)};
  return {value, std::nullopt};
}

}  // namespace tarvo::js
