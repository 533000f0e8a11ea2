// What the native functions of a realm's `__native` share: adding one to the object, the realm
// and host that a call comes from, and its arguments read as text and numbers.
#pragma once

#include <JavaScriptCore/JavaScript.h>

#include <cstddef>
#include <memory>
#include <string>
#include <string_view>

#include "js/NativeFunction.h"

namespace tarvo::realm {

struct Realm;
class TarvoRealmHost;

// Native functions are plain, enumerable, writable, deletable properties.
void addNativeFunction(JSContextRef ctx, JSObjectRef native, std::string_view name, js::NativeCallable callable);

struct Caller {
  std::shared_ptr<Realm> realm;
  std::shared_ptr<TarvoRealmHost> host;
};

// The calling script's realm and its host; a script error when either is gone.
Caller callerOf(const js::CallInfo& call);

std::string argumentText(const js::CallInfo& call, size_t index);
double argumentNumber(const js::CallInfo& call, size_t index);

}  // namespace tarvo::realm
