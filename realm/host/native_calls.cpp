/*
 * Installs callables as script properties and, when one is called, finds the realm and host behind
 * the calling context or throws.
 */
#include "realm/host/native_calls.h"

#include "js/Error.h"
#include "js/Value.h"
#include "realm/host/realm_registry.h"
#include "realm/host/tarvo_realm_host.h"
#include "realm/services/script_bytes.h"

namespace tarvo::realm {

void addNativeFunction(JSContextRef ctx, JSObjectRef native, std::string_view name, js::NativeCallable callable) {
  js::setProperty(ctx, native, name, js::makeFunction(ctx, name, std::move(callable)), kJSPropertyAttributeNone);
}

Caller callerOf(const js::CallInfo& call) {
  auto realm = realmForContext(call.ctx);
  if (!realm) throw js::Error("native: no realm for this context");
  // Realms refer to their host weakly; the strong pointers returned here keep both alive while the
  // caller holds them.
  auto host = realm->host.lock();
  if (!host) throw js::Error("native: the realm host is gone");
  return {realm, host};
}

std::string argumentText(const js::CallInfo& call, size_t index) { return utf8OfValue(call.ctx, call.argument(index)); }

double argumentNumber(const js::CallInfo& call, size_t index) {
  // Conversion errors are dropped and read as NaN.
  return JSValueToNumber(call.ctx, call.argument(index), nullptr);
}

}  // namespace tarvo::realm
