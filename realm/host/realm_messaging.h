// Messages between realms and with the page: posting, workers, message ports with their
// synchronous reads, broadcast channels, and the shared-memory members of `__native`.
#pragma once

#include <JavaScriptCore/JavaScript.h>

#include <memory>
#include <string>

namespace tarvo::realm {

struct Realm;
class TarvoRealmHost;

// Replaces `post` and fills the shared-memory, port and worker members of `__native` in
// their places; runs on the realm thread while the object is built.
void installMessaging(const std::shared_ptr<Realm>& realm, JSContextRef ctx, JSObjectRef native);

// Makes `realm` the owner of every port the message names.
void claimPorts(TarvoRealmHost& host, const std::shared_ptr<Realm>& realm, const std::string& json);

// Hands the message to the realm's armed synchronous port for `portId`; false when none is
// armed. True means consumed, also when the port had closed or held a message already.
bool fillSyncPort(Realm& realm, double portId, const std::string& json);

}  // namespace tarvo::realm
