/*
 * Keeps registered waits in one list under one mutex, appended at the back, so a walk from the
 * front meets the oldest first. A wait is matched by block address and byte offset. It leaves the
 * list by its token, through a notify that takes it, or with its realm. A notify hands its tokens
 * back grouped by realm, and the mutex is free again by the time the caller sees them.
 */
#include "realm/services/shared_waiters.h"

#include <algorithm>
#include <list>
#include <mutex>

#include "app/NoDestroy.h"

namespace tarvo::realm {
namespace {

struct Waiter {
  // Only compared by address here, so an entry does not keep its block alive.
  const SharedBlock* block;
  uint64_t byteOffset;
  std::weak_ptr<Realm> realm;
  double token;
};

struct WaiterList {
  std::mutex mutex;
  std::list<Waiter> waiters;
  double lastToken = 0;
};

// Made by a static initializer before any realm runs; never destroyed.
app::NoDestroy<WaiterList> sharedWaiters;

}  // namespace

std::optional<double> addSharedWaiter(const SharedBlock* block, uint64_t byteOffset, std::weak_ptr<Realm> realm,
                                      const std::function<bool()>& stillEqual) {
  WaiterList& list = sharedWaiters.get();
  std::lock_guard lock(list.mutex);
  // Comparing and appending under one lock leaves no gap: a notify that gets the mutex afterwards
  // finds this waiter already listed.
  if (!stillEqual()) return std::nullopt;
  const double token = ++list.lastToken;
  list.waiters.push_back({block, byteOffset, std::move(realm), token});
  return token;
}

bool removeSharedWaiter(double token) {
  WaiterList& list = sharedWaiters.get();
  std::lock_guard lock(list.mutex);
  for (auto it = list.waiters.begin(); it != list.waiters.end(); ++it) {
    if (it->token == token) {
      list.waiters.erase(it);
      return true;
    }
  }
  return false;
}

TakenWaiters takeSharedWaiters(const SharedBlock* block, uint64_t byteOffset, uint64_t limit) {
  TakenWaiters taken;
  WaiterList& list = sharedWaiters.get();
  std::lock_guard lock(list.mutex);
  for (auto it = list.waiters.begin(); it != list.waiters.end() && taken.count < limit;) {
    if (it->block != block || it->byteOffset != byteOffset) {
      ++it;
      continue;
    }
    if (auto realm = it->realm.lock()) {
      auto entry = std::find_if(taken.wakeups.begin(), taken.wakeups.end(),
                                [&](const auto& wakeup) { return wakeup.first == realm; });
      if (entry == taken.wakeups.end()) entry = taken.wakeups.insert(taken.wakeups.end(), {realm, {}});
      entry->second.push_back(it->token);
    }
    ++taken.count;
    it = list.waiters.erase(it);
  }
  return taken;
}

void removeWaitersOfRealm(const Realm* realm) {
  WaiterList& list = sharedWaiters.get();
  std::lock_guard lock(list.mutex);
  list.waiters.remove_if([&](const Waiter& waiter) {
    auto owner = waiter.realm.lock();
    return !owner || owner.get() == realm;
  });
}

}  // namespace tarvo::realm
