// The `__native` object of a realm: its members in their fixed order.
#pragma once

#include <JavaScriptCore/JavaScript.h>

#include <memory>
#include <string>

namespace tarvo::realm {

struct Realm;
class TarvoRealmHost;

// Builds `__native` for the realm on its thread and sets it as a global; answers it.
JSObjectRef installNativeObject(const std::shared_ptr<Realm>& realm, TarvoRealmHost& host);

// Adds `loadModuleParser`, which evaluates "module-parser.js" in the calling context.
void addLoadModuleParser(TarvoRealmHost& host, JSContextRef ctx, JSObjectRef native);

}  // namespace tarvo::realm
