/*
 * Installs the native functions through which a realm's script posts messages, opens ports, runs
 * workers and waits on shared memory. A message to a parent or worker realm goes straight into
 * that realm's queue, once a place has been reserved there; other posts reach the page through the
 * host, and broadcasts go to fellow members directly. The table host.portRealms records which
 * realm holds each port of a page session: a post takes the ports it names away from the sender,
 * and claimPorts gives them to the receiver. A blocking read needs armPort first, then readPort,
 * which sleeps on a SyncPort until fillSyncPort stores a message or the port is closed.
 */
#include "realm/host/realm_messaging.h"

#include <atomic>
#include <cmath>

#include <nlohmann/json.hpp>

#include "js/EngineLock.h"
#include "js/Error.h"
#include "js/NativeFunction.h"
#include "js/Value.h"
#include "realm/host/native_calls.h"
#include "realm/host/realm_deliveries.h"
#include "realm/host/realm_registry.h"
#include "realm/host/shared_memory.h"
#include "realm/host/tarvo_realm_host.h"
#include "realm/services/port_ids.h"
#include "realm/services/shared_blocks.h"
#include "realm/services/shared_waiters.h"
#include "json/BoundedJSON.h"

namespace tarvo::realm {
namespace {

// Natively made ports count down from -1 in pairs; workers count up from 1; both across
// every host of the process.
std::atomic<int32_t> nextPortId{-1};
std::atomic<int32_t> lastWorkerId{0};

JSValueRef undefined(const js::CallInfo& call) { return JSValueMakeUndefined(call.ctx); }

// A posting function reads its arguments and copies its transfers with many engine calls,
// each a full acquire of the lock the engine let go for the native call; held once for the
// whole call they nest. Only for functions that never wait: the lock is held throughout.
void addPostingFunction(JSContextRef ctx, JSObjectRef native, std::string_view name, js::NativeCallable callable) {
  addNativeFunction(ctx, native, name, [callable = std::move(callable)](const js::CallInfo& call) -> JSValueRef {
    const js::EngineLock lock(call.ctx);
    const JSValueRef result = callable(call);
    // A callable may answer null when it has no value to give; the engine gets undefined instead.
    return result != nullptr ? result : JSValueMakeUndefined(call.ctx);
  });
}

// The realm a posting function was installed in, and its host. The function only ever runs
// on that realm's thread, while its context is registered, so the registry (and its lock) is
// not asked per message.
Caller installedCaller(const std::weak_ptr<Realm>& installed) {
  // Only a weak reference is captured, because the function object belongs to a context the realm
  // itself owns; a strong one would keep the realm alive through its own script.
  auto realm = installed.lock();
  if (!realm) throw js::Error("native: no realm for this context");
  auto host = realm->host.lock();
  if (!host) throw js::Error("native: the realm host is gone");
  return {realm, host};
}

// Script ToInt32.
int32_t toInt32(double value) {
  // NaN and both infinities become 0, which also keeps the integer casts below defined.
  if (!std::isfinite(value)) return 0;
  // fmod keeps the sign, so a negative remainder is lifted by 2^32 before the unsigned cast. For
  // example 4294967298.5 truncates to 4294967298 and wraps to 2, while -1 becomes 4294967295 and
  // reads back as -1.
  const double wrapped = std::fmod(std::trunc(value), 4294967296.0);
  return int32_t(uint32_t(int64_t(wrapped < 0 ? wrapped + 4294967296.0 : wrapped)));
}

// Tells whether the table names exactly this realm for the port. An entry whose realm has gone
// locks to null and so matches nobody. It takes portRealms.lock itself, so callers come without
// it.
bool owns(TarvoRealmHost& host, const std::shared_ptr<Realm>& realm, double port) {
  std::lock_guard lock(host.portRealms.lock);
  auto found = host.portRealms.entries.find(sessionKey(realm->pageSession, port));
  return found != host.portRealms.entries.end() && found->second.lock() == realm;
}

// A canonical form of a channel name, so equal JSON values compare equal.
std::string channelName(const std::string& json) {
  auto parsed = tarvo::parseJSON(json);
  return parsed.is_discarded() ? json : parsed.dump();
}

// Unrelated pages can all carry the origin "null", so for such a sender the text proves nothing
// and the page session decides instead.
bool sameOrigin(const Realm& sender, const Realm& other) {
  if (sender.origin != "null") return sender.origin == other.origin;
  return sender.pageSession == other.pageSession;
}

// Kind "B" joins a channel and json is its name; "C" leaves it; any other kind sends json to the
// channel's other members. The lock is held to the end, so the iterator to the sender's own
// membership stays valid while the list is walked. An id that never joined, or has left, sends
// nothing.
void broadcast(TarvoRealmHost& host, const std::shared_ptr<Realm>& realm, const std::string& kind, double id,
               const std::string& json) {
  std::lock_guard lock(host.broadcasts.lock);
  // Asked again under the lock, since the realm may have closed after post looked; a closed realm
  // must not join the list.
  if (realm->closed.load()) return;
  auto& list = host.broadcasts.entries[0];
  // Idents are compared together with the realm, so two realms may use the same number without
  // meeting.
  auto own = std::find_if(list.begin(), list.end(), [&](const TarvoBroadcast& membership) {
    return membership.ident == id && membership.realm.lock() == realm;
  });
  if (kind == "B") {
    // Joining twice with one id keeps the first membership and its name.
    if (own == list.end()) list.push_back({realm, id, channelName(json)});
  } else if (kind == "C") {
    if (own != list.end()) list.erase(own);
  } else if (own != list.end()) {
    for (auto& other : list) {
      // Only the sending membership is skipped. Another membership of the same realm under the
      // same name still gets the message.
      if (&other == &*own) continue;
      auto target = other.realm.lock();
      if (!target || !sameOrigin(*realm, *target) || other.name != own->name) continue;
      deliverBroadcast(target, other.ident, json, realm);
    }
  }
}

// The error a post meets when its target already holds as many messages as it may.
[[noreturn]] void refuseFullQueue(const Realm& target) {
  throw js::Error("RangeError", "postMessage: " + target.name + " already has " +
                                    std::to_string(target.queuedMessages.load()) +
                                    " messages waiting; this message was not sent");
}

// Routes by kind: "B", "b" and "C" are broadcast traffic, "w" and "e" are addressed to the parent,
// and everything else goes to the page with its id. The order of the steps matters: whatever can
// refuse the message on the way to a parent comes before the ports change hands.
void post(const Caller& from, const std::string& kind, double id, const std::string& json, JSContextRef ctx,
          JSValueRef transfers) {
  auto& [realm, host] = from;
  // A terminated realm's script may still be running until its next check: what it posts
  // from now on goes nowhere.
  if (realm->closed.load()) return;
  if (kind == "B" || kind == "b" || kind == "C") return broadcast(*host, realm, kind, id, json);
  const bool toParent = kind == "w" || kind == "e";
  std::shared_ptr<Realm> parent;
  QueuePlace place;
  TransferBuffers buffers;
  if (!realm->ownsCamera && toParent) {  // a child worker talks to its parent realm
    parent = realm->parent.lock();
    if (!parent) return;
    buffers = copyTransferBuffers(ctx, transfers);
    // Reserved before the ports are released, so a post refused for a full queue throws while the
    // sender still holds every port it named.
    place = reserveQueuePlace(parent, json, buffers);
    if (!place) refuseFullQueue(*parent);
  }
  // Ports named in the message leave this realm.
  if (auto ports = portIdsInText(json); !ports.empty()) {
    std::lock_guard lock(host->portRealms.lock);
    // A port named in the text but held by another realm is left alone; a realm can give away only
    // what it owns.
    for (int64_t port : ports) {
      auto found = host->portRealms.entries.find(sessionKey(realm->pageSession, double(port)));
      if (found != host->portRealms.entries.end() && found->second.lock() == realm)
        host->portRealms.entries.erase(found);
    }
  }
  if (parent) {
    // The parent must own the ports before it can see the message, or its script could call
    // armPort on one of them and be told false.
    claimPorts(*host, parent, json);
    deliverWorkerMessage(parent, std::move(place), json, std::move(buffers), kind, realm);
    return;
  }
  syncSharedBlocks(realm);
  // A realm that posts faster than the page takes its messages waits here, its messages kept
  // and in order; one ended meanwhile posts nothing more.
  if (!host->waitForPageRoom([&realm] { return realm->closed.load(); })) return;
  // For "w" and "e" the page is given this realm's worker id in place of the id script passed, so
  // it can tell which worker spoke.
  host->tellPage(realm->pageSession, "__tarvoWorkerHost.deliver(k, i, j)",
                 {{"k", kind}, {"i", toParent ? double(realm->workerId) : id}, {"j", json}});
}

void addPorts(JSContextRef ctx, JSObjectRef native) {
  addNativeFunction(ctx, native, "newChannel", [](const js::CallInfo& call) -> JSValueRef {
    auto [realm, host] = callerOf(call);
    // fetch_sub answers the old value, so the first channel gets -1 and -2 and the next -3 and -4.
    // Taking both numbers in one atomic step keeps pairs apart when several realms make channels
    // at once.
    const int32_t a = nextPortId.fetch_sub(2);
    const int32_t b = a - 1;
    {
      // Both ends start with the realm that made the channel; one moves away when a message names
      // it.
      std::lock_guard lock(host->portRealms.lock);
      host->portRealms.entries[sessionKey(realm->pageSession, a)] = realm;
      host->portRealms.entries[sessionKey(realm->pageSession, b)] = realm;
    }
    // The page hears of the pair before script has the numbers, so no post naming them can come
    // first.
    host->tellPage(realm->pageSession, "__tarvoWorkerHost.channel(a, b)", {{"a", a}, {"b", b}});
    JSValueRef pair[] = {js::makeNumber(call.ctx, a), js::makeNumber(call.ctx, b)};
    return JSObjectMakeArray(call.ctx, 2, pair, nullptr);
  });
  addNativeFunction(ctx, native, "closePort", [](const js::CallInfo& call) -> JSValueRef {
    auto [realm, host] = callerOf(call);
    const double id = argumentNumber(call, 0);
    {
      std::lock_guard lock(host->portRealms.lock);
      auto found = host->portRealms.entries.find(sessionKey(realm->pageSession, id));
      // Only the present owner may close a port. An unknown one, or one that has moved to another
      // realm, is ignored without an error.
      if (found == host->portRealms.entries.end() || found->second.lock() != realm) return undefined(call);
      host->portRealms.entries.erase(found);
    }
    std::shared_ptr<SyncPort> armed;
    {
      std::lock_guard lock(realm->syncPortsLock);
      if (auto found = realm->syncPorts.find(id); found != realm->syncPorts.end()) {
        // The armed port is taken out under syncPortsLock and closed under its own mutex
        // afterwards. Those two locks are not nested anywhere here, which leaves no lock order to
        // get wrong.
        armed = found->second;
        realm->syncPorts.erase(found);
      }
    }
    if (armed) {
      std::lock_guard lock(armed->mutex);
      // Set under the mutex, so a reader that has just tested its condition cannot fall asleep
      // past the wake-up.
      armed->closed = true;
      armed->condition.notify_all();
    }
    host->tellPage(realm->pageSession, "__tarvoWorkerHost.closePort(i)", {{"i", id}});
    return undefined(call);
  });
  addNativeFunction(ctx, native, "armPort", [](const js::CallInfo& call) -> JSValueRef {
    auto [realm, host] = callerOf(call);
    const double id = argumentNumber(call, 0);
    if (!owns(*host, realm, id)) return JSValueMakeBoolean(call.ctx, false);
    auto port = std::make_shared<SyncPort>();
    std::lock_guard lock(realm->syncPortsLock);
    // A port already armed answers false and is not replaced, since a reader or a delivered
    // message may be using the existing SyncPort.
    if (realm->closed.load() || realm->syncPorts.contains(id)) return JSValueMakeBoolean(call.ctx, false);
    realm->syncPorts[id] = std::move(port);
    return JSValueMakeBoolean(call.ctx, true);
  });
  // Blocks the realm's thread until a message arrives or the port closes, and answers undefined at
  // once when the port is not armed. Because it waits, it must not be installed through
  // addPostingFunction, which would keep the engine's lock for the whole wait.
  addNativeFunction(ctx, native, "readPort", [](const js::CallInfo& call) -> JSValueRef {
    auto [realm, host] = callerOf(call);
    const double id = argumentNumber(call, 0);
    std::shared_ptr<SyncPort> port;
    {
      std::lock_guard lock(realm->syncPortsLock);
      auto found = realm->syncPorts.find(id);
      if (found == realm->syncPorts.end()) return undefined(call);
      // This reference keeps the SyncPort alive through the wait even when its entry is erased
      // meanwhile.
      port = found->second;
    }
    std::optional<std::string> message;
    {
      std::unique_lock lock(port->mutex);
      // The condition is tested before sleeping, so a message filled in between armPort and
      // readPort is taken immediately.
      port->condition.wait(lock, [&] { return port->message.has_value() || port->closed; });
      message = std::move(port->message);
      // Moving from an optional leaves it engaged, so it is emptied explicitly.
      port->message.reset();
    }
    {
      // A port is armed for one message.
      std::lock_guard lock(realm->syncPortsLock);
      // Compared by identity, because the id may have been closed and armed anew; the newer
      // SyncPort must stay.
      if (auto found = realm->syncPorts.find(id); found != realm->syncPorts.end() && found->second == port)
        realm->syncPorts.erase(found);
    }
    // Closed without a message reads as undefined; a message stored before the close is still
    // returned.
    return message ? js::makeString(call.ctx, *message) : undefined(call);
  });
}

void addWorkers(const std::shared_ptr<Realm>& installed, JSContextRef ctx, JSObjectRef native) {
  addNativeFunction(ctx, native, "spawnWorker", [](const js::CallInfo& call) -> JSValueRef {
    auto [realm, host] = callerOf(call);
    const int32_t id = ++lastWorkerId;
    // The worker shares its spawner's page session and origin, so port keys and the broadcast
    // origin check work between the two.
    auto worker =
        host->startRealm(argumentText(call, 0), argumentText(call, 1), realm, realm->pageSession, realm->origin, id);
    // The other worker functions look only in this map, so a realm can post to or terminate just
    // the workers it spawned itself.
    realm->workers[id] = worker;
    return js::makeNumber(call.ctx, id);
  });
  addPostingFunction(ctx, native, "postToWorker",
                     [installed = std::weak_ptr<Realm>(installed)](const js::CallInfo& call) -> JSValueRef {
                       auto [realm, host] = installedCaller(installed);
                       auto found = realm->workers.find(argumentNumber(call, 0));
                       if (found == realm->workers.end()) return undefined(call);
                       std::string json = argumentText(call, 1);
                       auto buffers = copyTransferBuffers(call.ctx, call.argument(2));
                       // As in post, the place comes before the claim: a full queue throws with
                       // port ownership unchanged.
                       auto place = reserveQueuePlace(found->second, json, buffers);
                       if (!place) refuseFullQueue(*found->second);
                       // Overwrites the sender's entries in one step, so nothing has to be erased
                       // first, and is done before the worker can receive the message.
                       claimPorts(*host, found->second, json);
                       deliverToWorker(found->second, std::move(place), std::move(json), std::move(buffers));
                       return undefined(call);
                     });
  addNativeFunction(ctx, native, "terminateWorker", [](const js::CallInfo& call) -> JSValueRef {
    auto [realm, host] = callerOf(call);
    auto found = realm->workers.find(argumentNumber(call, 0));
    if (found == realm->workers.end()) return undefined(call);
    // Moved out before the erase, so the worker outlives its map entry until stopRealm has been
    // called, and later posts to this id find nothing.
    auto worker = std::move(found->second);
    realm->workers.erase(found);
    host->stopRealm(worker);
    return undefined(call);
  });
}

// Drops the one reference sharedBuffer put on the heap for this array buffer. The words are freed
// only when the last holder of the block lets go, so the bytes pointer is not needed.
void releaseBlock(void*, void* owner) { delete static_cast<std::shared_ptr<SharedBlock>*>(owner); }

void addSharedMemory(JSContextRef ctx, JSObjectRef native) {
  addNativeFunction(ctx, native, "sharedBuffer", [](const js::CallInfo& call) -> JSValueRef {
    auto [realm, host] = callerOf(call);
    auto block = sharedBlockWithId(realm->pageSession, argumentNumber(call, 0));
    if (!block) {
      js::ScriptException thrown;
      thrown.message = "native shared memory: unknown buffer";
      // The exception carries its message as a plain string value, not as an error object.
      thrown.value = js::ProtectedValue(call.ctx, js::makeString(call.ctx, thrown.message));
      throw js::Error(std::move(thrown));
    }
    realm->shares = true;
    // Address and length are read now, because the block pointer is empty once moved into the
    // owner below. The length is in bytes: 256 words give 1024.
    void* words = block->data.data();
    const size_t length = block->wordCount * 4;
    // The engine releases the block through releaseBlock, also when it answers null.
    auto* owner = new std::shared_ptr<SharedBlock>(std::move(block));
    return JSObjectMakeArrayBufferWithBytesNoCopy(call.ctx, words, length, releaseBlock, owner, nullptr);
  });
  addNativeFunction(ctx, native, "waitShared", [](const js::CallInfo& call) -> JSValueRef {
    auto [realm, host] = callerOf(call);
    auto block = sharedBlockWithId(realm->pageSession, argumentNumber(call, 0));
    const double offset = argumentNumber(call, 1);
    // Written as a negated comparison so that NaN is refused along with negatives. With 16 words
    // the offsets 0, 4 and so on up to 60 pass, while 64 fails because 64 / 4 reaches the word
    // count.
    if (!block || !(offset >= 0) || std::fmod(offset, 4) != 0 || offset / 4 >= double(block->wordCount))
      return undefined(call);
    const int32_t expected = toInt32(argumentNumber(call, 2));
    const uint64_t byteOffset = uint64_t(offset);
    uint32_t* word = block->data.data() + byteOffset / 4;
    // The check captures locals by reference, so addSharedWaiter must be finished with it when it
    // returns.
    auto token = addSharedWaiter(block.get(), byteOffset, realm,
                                 [&] { return int32_t(std::atomic_ref<uint32_t>(*word).load()) == expected; });
    // Nothing blocks here: the token identifies the registered waiter and is what unwaitShared
    // takes back.
    return token ? js::makeNumber(call.ctx, *token) : js::makeString(call.ctx, "not-equal");
  });
  addNativeFunction(ctx, native, "unwaitShared", [](const js::CallInfo& call) -> JSValueRef {
    return JSValueMakeBoolean(call.ctx, removeSharedWaiter(argumentNumber(call, 0)));
  });
  addNativeFunction(ctx, native, "notifyShared", [](const js::CallInfo& call) -> JSValueRef {
    auto [realm, host] = callerOf(call);
    auto block = sharedBlockWithId(realm->pageSession, argumentNumber(call, 0));
    const double offset = argumentNumber(call, 1);
    // Infinity is refused as well as NaN, since converting it to an integer below would be
    // undefined.
    if (!block || !(offset >= 0) || !std::isfinite(offset)) return js::makeNumber(call.ctx, 0);
    const uint64_t removed = notifyWaiters(block.get(), uint64_t(offset), waiterLimitOf(argumentNumber(call, 2)));
    return js::makeNumber(call.ctx, double(removed));
  });
}

}  // namespace

void claimPorts(TarvoRealmHost& host, const std::shared_ptr<Realm>& realm, const std::string& json) {
  auto ports = portIdsInText(json);
  // A message without ports never touches the lock that the host's realms share.
  if (ports.empty()) return;
  std::lock_guard lock(host.portRealms.lock);
  for (int64_t port : ports) host.portRealms.entries[sessionKey(realm->pageSession, double(port))] = realm;
}

bool fillSyncPort(Realm& realm, double portId, const std::string& json) {
  std::shared_ptr<SyncPort> port;
  {
    std::lock_guard lock(realm.syncPortsLock);
    auto found = realm.syncPorts.find(portId);
    if (found == realm.syncPorts.end()) return false;
    // Copied out so the map's lock is released before the port's own mutex is taken, and so the
    // port survives an erase in between.
    port = found->second;
  }
  std::lock_guard lock(port->mutex);
  if (!port->closed && !port->message) port->message = json;
  port->condition.notify_all();
  return true;
}

void installMessaging(const std::shared_ptr<Realm>& realm, JSContextRef ctx, JSObjectRef native) {
  addPostingFunction(
      ctx, native, "post", [installed = std::weak_ptr<Realm>(realm)](const js::CallInfo& call) -> JSValueRef {
        auto from = installedCaller(installed);
        post(from, argumentText(call, 0), argumentNumber(call, 1), argumentText(call, 2), call.ctx, call.argument(3));
        return undefined(call);
      });
  addSharedMemory(ctx, native);
  addPorts(ctx, native);
  addWorkers(realm, ctx, native);
}

}  // namespace tarvo::realm
