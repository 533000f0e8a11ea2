#include "realm/host/idle_collection.h"

#include "realm/host/realm.h"
#include "realm/host/tarvo_realm_host.h"

// The engine's full, synchronous collection (JSGarbageCollect only hints at one).
extern "C" void JSSynchronousGarbageCollectForDebugging(JSContextRef ctx);

namespace tarvo::realm {
namespace {

constexpr double kIdleBusySeconds = 0.04;
// A realm that never rests (an animation frames all the time) is still collected in full
// after this much task time: the engine's own collections keep its live set flat but give
// the freed blocks back only in a full collection, so without one its heap grows for as long
// as it runs.
constexpr double kCollectWhileBusySeconds = 2.0;

}  // namespace

void idleCollectionCheck(const std::weak_ptr<Realm>& weak) {
  auto realm = weak.lock();
  if (!realm) return;  // the timer went with the realm
  if (realm->closed.load()) {
    realm->collect.cancel();
    return;
  }
  const double busy = std::exchange(realm->busy, 0);
  const bool framed = std::exchange(realm->framed, false);
  const bool idle = busy < kIdleBusySeconds && !framed;
  if (!idle && realm->busySinceCollect < kCollectWhileBusySeconds) return;

  // A busy realm keeps its check; an idle one is done until it works again.
  if (idle) realm->collect.cancel();
  realm->busySinceCollect = 0;
  auto host = realm->host.lock();
  const RealmExtensions* extensions = host ? &host->extensions() : nullptr;
  if (realm->context) {
    if (extensions && extensions->collectGarbage) extensions->collectGarbage(realm->context->get());
    else JSSynchronousGarbageCollectForDebugging(realm->context->get());
  }
  if (realm->compositor && extensions && extensions->tickWebGpuDevices) extensions->tickWebGpuDevices();
}

}  // namespace tarvo::realm
