// The process-wide list of waits on 32-bit words of shared blocks, oldest first.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

namespace tarvo::realm {

struct Realm;
struct SharedBlock;

// What a notify took: the number of waiters removed and, per live realm, its tokens in
// registration order (realms in the order their first token was met).
struct TakenWaiters {
  uint64_t count = 0;
  std::vector<std::pair<std::shared_ptr<Realm>, std::vector<double>>> wakeups;
};

// Appends a waiter when `stillEqual` (called under the list's mutex) is true and answers
// its token from a process-wide counter; otherwise nothing.
std::optional<double> addSharedWaiter(const SharedBlock* block, uint64_t byteOffset, std::weak_ptr<Realm> realm,
                                      const std::function<bool()>& stillEqual);
// Removes the waiter with this token, whichever realm registered it.
bool removeSharedWaiter(double token);
// Removes up to `limit` waiters of this block and offset, oldest first (0 takes none);
// waiters of gone realms are counted but not woken. Calls no script.
TakenWaiters takeSharedWaiters(const SharedBlock* block, uint64_t byteOffset, uint64_t limit);
// Removes every waiter of this realm and of realms that are gone.
void removeWaitersOfRealm(const Realm* realm);

}  // namespace tarvo::realm
