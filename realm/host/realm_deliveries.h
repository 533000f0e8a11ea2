// Deliveries that reach a realm on its own thread as realm tasks: messages, timer
// firings, waiter wake-ups and answers to page requests.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>

#include <JavaScriptCore/JavaScript.h>

#include "realm/host/tarvo_realm_host.h"
#include "realm/services/script_bytes.h"

namespace tarvo::realm {

struct SharedBlock;

// The most messages from other realms, and their bytes, one realm holds queued; a post past
// either is refused with an error and nothing below them is lost.
inline constexpr size_t kMaxQueuedMessages = 4096;
inline constexpr size_t kMaxQueuedBytes = size_t(64) << 20;

// Calls `deliver` with ("b", ident, json, [], the sender's origin).
void deliverBroadcast(const std::shared_ptr<Realm>& target, double ident, std::string json,
                      const std::shared_ptr<Realm>& sender);
// A message's place in its target's queue, held by the delivery until it has run or was
// dropped; none when the target's queue is full.
// A value carried inside the delivery, not an allocation of its own.
class QueuePlace {
 public:
  QueuePlace() = default;
  QueuePlace(QueuePlace&& other) noexcept
      : target_(std::move(other.target_)), bytes_(other.bytes_), held_(std::exchange(other.held_, false)) {}
  QueuePlace& operator=(QueuePlace&& other) noexcept;
  QueuePlace(const QueuePlace&) = delete;
  QueuePlace& operator=(const QueuePlace&) = delete;
  ~QueuePlace() { release(); }
  explicit operator bool() const { return held_; }

 private:
  friend QueuePlace reserveQueuePlace(const std::shared_ptr<Realm>&, const std::string&, const TransferBuffers&);
  QueuePlace(const std::shared_ptr<Realm>& target, size_t bytes) : target_(target), bytes_(bytes), held_(true) {}
  void release();

  std::weak_ptr<Realm> target_;
  size_t bytes_ = 0;
  bool held_ = false;
};
QueuePlace reserveQueuePlace(const std::shared_ptr<Realm>& target, const std::string& json,
                             const TransferBuffers& buffers);

// Calls the parent's `workerMessage` with (worker id, json, buffers as ArrayBuffers, kind),
// unless the worker has been terminated by then.
void deliverWorkerMessage(const std::shared_ptr<Realm>& parent, QueuePlace place, std::string json,
                          TransferBuffers buffers, std::string kind, const std::shared_ptr<Realm>& worker);
// Calls the worker's `deliver` with ("w", 0, json, buffers as ArrayBuffers).
void deliverToWorker(const std::shared_ptr<Realm>& worker, QueuePlace place, std::string json, TransferBuffers buffers);

// Removes up to `limit` waiters of the block's word (oldest first), then wakes each live
// realm once with all its tokens; answers how many were removed.
uint64_t notifyWaiters(const SharedBlock* block, uint64_t byteOffset, uint64_t limit);
// The limit a script count means: at least 0; infinite or NaN counts mean no limit.
uint64_t waiterLimitOf(double count);

// Arms (or re-arms) the realm's one-shot timer `id`; fires `fireTimer(id)` as a task.
void setRealmTimer(const std::shared_ptr<Realm>& realm, double id, double milliseconds);
void clearRealmTimer(Realm& realm, double id);

// On a global queue: converts the caller's copy of RGBA pixels (kept by the caller for the
// page to fetch) in place to straight alpha when asked, then, unless the realm has closed,
// tells the page "__tarvoWorkerHost.bitmap(i, w, h, j)".
void announceBitmap(const std::shared_ptr<Realm>& realm, double id, double width, double height, std::string json,
                    std::shared_ptr<std::vector<uint8_t>> pixels, bool unpremultiply);

// Builds an argument of the answer in the realm's context.
using ArgumentMaker = std::function<JSValueRef(JSContextRef ctx, size_t index)>;
// On the realm thread: when the table still holds `entry` under `id`, removes it, calls its
// callback with `count` made arguments (an exception goes to `reportError`) and releases it.
void completePageRequest(LockedTable<double, std::shared_ptr<PendingPageRequest>>& table, double id,
                         const std::shared_ptr<PendingPageRequest>& entry, const std::shared_ptr<Realm>& realm,
                         const ArgumentMaker& makeArgument, size_t count);

}  // namespace tarvo::realm
