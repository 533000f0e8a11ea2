#include "realm/host/idle_collection.h"

#include "realm/host/realm.h"
#include "realm/host/tarvo_realm_host.h"

// The engine's full, synchronous collection (JSGarbageCollect only hints at one).
extern "C" void JSSynchronousGarbageCollectForDebugging(JSContextRef ctx);

namespace tarvo::realm {
namespace {

constexpr double kIdleBusySeconds = 0.04;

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
  if (busy >= kIdleBusySeconds || framed) return;

  realm->collect.cancel();
  realm->busySinceCollect = 0;
  auto host = realm->host.lock();
  const RealmExtensions* extensions = host ? &host->extensions() : nullptr;
  if (realm->context) {
    if (extensions && extensions->collectGarbage)
      extensions->collectGarbage(realm->context->get());
    else
      JSSynchronousGarbageCollectForDebugging(realm->context->get());
  }
  if (realm->compositor && extensions && extensions->tickWebGpuDevices) extensions->tickWebGpuDevices();
}

}  // namespace tarvo::realm
