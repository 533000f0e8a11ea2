// The page's side of the realm host: page messages, the compositor-scheme routes other
// than "surface", and the page-proxied `__native` services (fetch, image bitmaps, posted
// frames and sockets).
#pragma once

#include <JavaScriptCore/JavaScript.h>

#include <memory>
#include <string>
#include <vector>

#include "realm/host/realm_extensions.h"
#include "realm/protocols/tarvo_realms.h"

namespace tarvo::realm {

struct Realm;
class TarvoRealmHost;

// One page message ("s", "t", "l", "i", "d", "m", "x", "p", "w" or another kind for a
// page realm's `deliver`); main thread.
void handlePageMessage(TarvoRealmHost& host, const std::string& kind, double ident, const std::string& session,
                       const std::string& json);

// Routes "frame", "bitmap", "bitmap-result" and "result"; any other answers 404.
void handlePageRoute(TarvoRealmHost& host, const std::string& route, int64_t ident, const RouteQuery& query,
                     std::vector<uint8_t> data, RouteReply reply);

// `fetch`, `fetchAbort`, `bitmap`, `takeFrame` and `socket` of `__native`.
void installPageServices(const std::shared_ptr<Realm>& realm, JSContextRef ctx, JSObjectRef native);

// The extensions with messaging, shared memory, page messages, routes and page-proxied
// services filled in wherever the caller left them empty.
RealmExtensions withRealmServices(RealmExtensions extensions);

}  // namespace tarvo::realm
