/*
 * Carries work onto a realm's own thread, where messages, waiter wake-ups, timers and page answers
 * end in a script entry point or a stored callback. Senders go through `performOnRealm` with
 * closures that hold realms weakly, so a queued task does not keep its realm alive. Worker
 * messages need two steps in order: `reserveQueuePlace` counts the message against its target,
 * then the delivery owns that place and gives it back when destroyed. `announceBitmap` goes the
 * other way, from a realm to its page.
 */
#include "realm/host/realm_deliveries.h"

#include <cmath>
#include <limits>

#include "js/Value.h"
#include "realm/host/idle_collection.h"
#include "realm/services/bitmap_pixels.h"
#include "realm/services/shared_waiters.h"
#include "tarvo/dispatch/queue.h"

namespace tarvo::realm {
namespace {

JSValueRef text(Realm& realm, const std::string& value) { return js::makeString(realm.context->get(), value); }
JSValueRef number(Realm& realm, double value) { return js::makeNumber(realm.context->get(), value); }

// A message's kind: "w", which nearly every one is, made once per realm.
JSValueRef kindText(Realm& realm, const std::string& kind) {
  if (kind != "w") return text(realm, kind);
  // Made on first use and protected, since the garbage collector could otherwise take a string
  // that only this field refers to.
  if (!realm.workerKind) realm.workerKind = js::ProtectedValue(realm.context->get(), text(realm, kind));
  return realm.workerKind.get();
}

}  // namespace

void deliverBroadcast(const std::shared_ptr<Realm>& target, double ident, std::string json,
                      const std::shared_ptr<Realm>& sender) {
  // Copied while posting, so the delivery does not depend on the sender still existing. A null
  // sender gives an empty origin.
  std::string origin = sender ? sender->origin : std::string();
  performOnRealm(target, [weak = std::weak_ptr<Realm>(target), ident, json = std::move(json), origin] {
    auto realm = weak.lock();
    if (!realm || !realm->context) return;
    JSContextRef ctx = realm->context->get();
    callEntryPoint(*realm, realm->deliver,
                   {text(*realm, "b"), number(*realm, ident), text(*realm, json),
                    JSObjectMakeArray(ctx, 0, nullptr, nullptr), text(*realm, origin)});
  });
}

QueuePlace& QueuePlace::operator=(QueuePlace&& other) noexcept {
  if (this != &other) {
    // The place held so far is given back before its fields are overwritten; otherwise the old
    // target's counters would stay too high for good. The self-check above keeps a move onto
    // itself from losing the place.
    release();
    target_ = std::move(other.target_);
    bytes_ = other.bytes_;
    held_ = std::exchange(other.held_, false);
  }
  return *this;
}

void QueuePlace::release() {
  // Clearing the flag first makes a second release harmless. If the target is gone, its counters
  // went with it.
  if (!std::exchange(held_, false)) return;
  if (auto target = target_.lock()) {
    target->queuedMessages.fetch_sub(1);
    target->queuedBytes.fetch_sub(bytes_);
  }
}

QueuePlace reserveQueuePlace(const std::shared_ptr<Realm>& target, const std::string& json,
                             const TransferBuffers& buffers) {
  size_t bytes = json.size();
  for (const auto& buffer : buffers) bytes += buffer.size();
  // Counting first and undoing on refusal keeps the limit exact when several threads post at once.
  // `fetch_add` answers the earlier value, so 4095 waiting messages admit one more and 4096 refuse
  // it.
  if (target->queuedMessages.fetch_add(1) >= kMaxQueuedMessages) {
    target->queuedMessages.fetch_sub(1);
    return {};
  }
  const size_t before = target->queuedBytes.fetch_add(bytes);
  // One message larger than the whole budget still goes when nothing else waits.
  if (before > 0 && before + bytes > kMaxQueuedBytes) {
    target->queuedBytes.fetch_sub(bytes);
    target->queuedMessages.fetch_sub(1);
    return {};
  }
  return QueuePlace(target, bytes);
}

// A delivery stays within the room a run loop keeps inside its queue for a task (with the
// realm performOnRealm adds), so a message costs its sender no allocation.
template <class Delivery>
constexpr bool fitsInQueue = sizeof(Delivery) + sizeof(std::weak_ptr<Realm>) <= LoopTask::kInlineBytes;

void deliverWorkerMessage(const std::shared_ptr<Realm>& parent, QueuePlace place, std::string json,
                          TransferBuffers buffers, std::string kind, const std::shared_ptr<Realm>& worker) {
  const int32_t workerId = worker->workerId;
  // The closure owns the place, so the message stops counting when the closure is destroyed,
  // whether it ran, returned early or was never queued. It is mutable so that the buffers can be
  // moved out when it runs.
  auto delivery = [weak = std::weak_ptr<Realm>(parent), sender = std::weak_ptr<Realm>(worker), place = std::move(place),
                   json = std::move(json), carried = std::move(buffers), kind = std::move(kind), workerId]() mutable {
    auto realm = weak.lock();
    if (!realm || !realm->context) return;
    // What a terminated worker had posted is not delivered any more.
    auto from = sender.lock();
    if (!from || from->closed.load()) return;
    JSValueRef array = makeTransferArray(realm->context->get(), std::move(carried));
    callEntryPoint(*realm, realm->workerMessage,
                   {number(*realm, workerId), text(*realm, json), array, kindText(*realm, kind)});
  };
  // A capture that outgrows the inline room stops the build here instead of quietly adding an
  // allocation to each message.
  static_assert(fitsInQueue<decltype(delivery)>);
  performOnRealm(parent, std::move(delivery));
}

void deliverToWorker(const std::shared_ptr<Realm>& worker, QueuePlace place, std::string json,
                     TransferBuffers buffers) {
  auto delivery = [weak = std::weak_ptr<Realm>(worker), place = std::move(place), json = std::move(json),
                   carried = std::move(buffers)]() mutable {
    auto realm = weak.lock();
    if (!realm || !realm->context) return;
    JSValueRef array = makeTransferArray(realm->context->get(), std::move(carried));
    // The ident is 0 and no origin is passed, unlike a broadcast, which fills both.
    callEntryPoint(*realm, realm->deliver, {kindText(*realm, "w"), number(*realm, 0), text(*realm, json), array});
  };
  static_assert(fitsInQueue<decltype(delivery)>);
  performOnRealm(worker, std::move(delivery));
}

uint64_t waiterLimitOf(double count) {
  // Tested before the sign, so negative infinity also means no limit. Otherwise -3 gives 0 and 2.7
  // gives 2.
  if (std::isnan(count) || std::isinf(count)) return std::numeric_limits<uint64_t>::max();
  if (count <= 0) return 0;
  // 1.8e19 lies just under 2^64, about 1.845e19; converting a double beyond that range would be
  // undefined behaviour.
  return count >= 1.8e19 ? std::numeric_limits<uint64_t>::max() : uint64_t(count);
}

uint64_t notifyWaiters(const SharedBlock* block, uint64_t byteOffset, uint64_t limit) {
  TakenWaiters taken = takeSharedWaiters(block, byteOffset, limit);
  // The waiter mutex is released: now call into the realms, each once.
  for (auto& [realm, tokens] : taken.wakeups) {
    // One task per realm: tokens 1 and 4 in one realm and 2 in another make two tasks and a count
    // of 3. The count is answered without waiting for the tasks, and includes waiters whose realm
    // has closed since.
    performOnRealm(realm, [weak = std::weak_ptr<Realm>(realm), tokens = std::move(tokens)] {
      auto target = weak.lock();
      if (!target || !target->context) return;
      JSContextRef ctx = target->context->get();
      std::vector<JSValueRef> values;
      for (double token : tokens) values.push_back(js::makeNumber(ctx, token));
      JSObjectRef array = JSObjectMakeArray(ctx, values.size(), values.data(), nullptr);
      callEntryPoint(*target, target->woke, {array});
    });
  }
  return taken.count;
}

void setRealmTimer(const std::shared_ptr<Realm>& realm, double id, double milliseconds) {
  // Dropping the old timer first means that arming an id twice leaves one firing, at the newer
  // delay.
  realm->timers.erase(id);
  // NaN, infinite and negative delays all become 0, so an infinite delay fires as soon as
  // possible, not never.
  const double delay = std::isfinite(milliseconds) && milliseconds > 0 ? milliseconds : 0;
  // The cap keeps the product at 1e15 microseconds, well inside `int64_t`. Fractions of a
  // millisecond survive: 2.5 becomes 2500.
  const auto micros = std::chrono::microseconds(int64_t(std::min(delay, 1e12) * 1000));
  realm->timers[id] = realm->runLoop->timer(micros, [weak = std::weak_ptr<Realm>(realm), id] {
    auto target = weak.lock();
    if (!target || target->closed.load()) return;
    // The timer's own source is being dispatched; GLib keeps it alive until it returns.
    target->timers.erase(id);
    // The entry is already erased, so a `fireTimer` that arms the same id again keeps its new
    // timer. This callback runs on the loop itself, hence `runRealmTask` directly rather than
    // another queued task.
    runRealmTask(target, [&] {
      if (target->context) callEntryPoint(*target, target->fireTimer, {js::makeNumber(target->context->get(), id)});
    });
  });
}

void clearRealmTimer(Realm& realm, double id) { realm.timers.erase(id); }

void announceBitmap(const std::shared_ptr<Realm>& realm, double id, double width, double height, std::string json,
                    std::shared_ptr<std::vector<uint8_t>> pixels, bool unpremultiply) {
  dispatch::globalQueue().async([weak = std::weak_ptr<Realm>(realm), id, width, height, json = std::move(json),
                                 pixels = std::move(pixels), unpremultiply] {
    // The rewrite happens in place and without a lock, so the caller must leave these bytes alone
    // until the page has been told.
    if (unpremultiply && pixels) unpremultiplyPixels(*pixels);
    auto target = weak.lock();
    if (!target || target->closed.load()) return;
    if (auto host = target->host.lock())
      host->tellPage(target->pageSession, "__tarvoWorkerHost.bitmap(i, w, h, j)",
                     {{"i", id}, {"w", width}, {"h", height}, {"j", json}});
  });
}

void completePageRequest(LockedTable<double, std::shared_ptr<PendingPageRequest>>& table, double id,
                         const std::shared_ptr<PendingPageRequest>& entry, const std::shared_ptr<Realm>& realm,
                         const ArgumentMaker& makeArgument, size_t count) {
  {
    std::lock_guard lock(table.lock);
    auto found = table.entries.find(id);
    // Whoever removes the entry first wins: after an abort or an earlier answer this returns
    // without calling script. The lock ends before the callback, which may itself call `fetch` and
    // need the same table.
    if (found == table.entries.end() || found->second != entry) return;
    table.entries.erase(found);
  }
  if (!realm->context) return;
  JSContextRef ctx = realm->context->get();
  std::vector<JSValueRef> arguments;
  for (size_t index = 0; index < count; ++index) arguments.push_back(makeArgument(ctx, index));
  // A callback that is not an object is skipped, and the request still counts as finished.
  if (entry->callback && JSValueIsObject(ctx, entry->callback.get())) {
    auto completion = js::callFunction(ctx, JSValueToObject(ctx, entry->callback.get(), nullptr), nullptr, arguments);
    if (completion.exception) callEntryPoint(*realm, realm->reportError, {completion.exception->value.get()});
  }
  // Ends the protection now, on the realm thread, even while others still share the entry.
  entry->callback = {};
}

}  // namespace tarvo::realm
