// Tasks on realm threads: scheduling, busy-time accounting and the idle collection.
#include <cstdio>
#include <optional>

#include "js/EngineLock.h"
#include "js/Error.h"
#include "realm/host/idle_collection.h"
#include "realm/host/realm.h"
#include "realm/host/tarvo_realm_host.h"
#include "realm/layers/media_time.h"

namespace tarvo::realm {
namespace {

constexpr double kCollectAfterBusySeconds = 0.1;
constexpr auto kIdleCheckPeriod = std::chrono::seconds(2);

// Adds task time to the realm's busy time; enough of it since the last collection arms the
// idle check.
void accountBusyTime(const std::shared_ptr<Realm>& realm, double spent) {
  realm->busy += spent;
  realm->busySinceCollect += spent;
  if (!realm->collect && !realm->closed.load() && realm->busySinceCollect >= kCollectAfterBusySeconds) {
    realm->busy = 0;
    realm->framed = false;
    realm->collect = realm->runLoop->repeating(kIdleCheckPeriod,
                                               [weak = std::weak_ptr<Realm>(realm)] { idleCollectionCheck(weak); });
  }
}

}  // namespace

void performOnRealm(const std::shared_ptr<Realm>& realm, dispatch::Task task) {
  if (!realm || realm->closed.load()) return;
  // Queued as batched: deliveries waiting together share one hold of the engine's lock.
  realm->runLoop->asyncBatched([weak = std::weak_ptr<Realm>(realm), task = std::move(task)]() mutable {
    auto target = weak.lock();
    if (target && !target->closed.load()) runRealmTask(target, [&task] { task(); });
  });
}

void runTaskBatch(const std::shared_ptr<Realm>& realm, const std::function<void()>& batch) {
  if (!realm->context || realm->engineHeld) {
    batch();
    return;
  }
  // One clock reading each side of the batch rather than of each of its tasks: the busy time
  // adds up the same.
  const double t0 = mediaTime();
  {
    const js::EngineLock engine(realm->context->get());
    realm->engineHeld = true;
    batch();
    realm->engineHeld = false;
  }
  accountBusyTime(realm, mediaTime() - t0);
}

void runRealmTask(const std::shared_ptr<Realm>& realm, const std::function<void()>& task) {
  // A batch of tasks holds the engine's lock and counts the time for all of them already.
  const bool inBatch = realm->engineHeld;
  const double t0 = inBatch ? 0 : mediaTime();
  realm->inTask = true;
  {
    // A task runs inside the turn's native entry, where the engine has let its lock go: each
    // engine call the task makes (the delivery's values, the call into script) would take it
    // afresh. Held once here, they nest. Script the task calls drops it as any entry does.
    std::optional<js::EngineLock> engine;
    if (realm->context && !inBatch) engine.emplace(realm->context->get());
    task();
    if (auto host = realm->host.lock()) host->afterTask(realm);
  }
  realm->inTask = false;
  if (!inBatch) accountBusyTime(realm, mediaTime() - t0);
}

JSValueRef callEntryPoint(Realm& realm, const js::ProtectedValue& entry, std::initializer_list<JSValueRef> arguments) {
  if (!realm.context || !entry || !JSValueIsObject(realm.context->get(), entry.get())) return nullptr;
  JSContextRef ctx = realm.context->get();
  auto completion = js::callFunction(ctx, JSValueToObject(ctx, entry.get(), nullptr), nullptr,
                                     std::span<const JSValueRef>(arguments.begin(), arguments.size()));
  if (completion.exception) {
    reportRealmException(realm, *completion.exception);
    return nullptr;
  }
  return completion.value;
}

void reportRealmException(const Realm& realm, const js::ScriptException& exception) {
  std::string text = exception.name.empty() ? exception.message : exception.name + ": " + exception.message;
  std::fprintf(stderr, "[%s exception] %s\n%s\n", realm.name.c_str(), text.c_str(), exception.stack.c_str());
}

}  // namespace tarvo::realm
