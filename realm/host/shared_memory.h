// Shared memory of page sessions on the realm host's side: blocks adopted from page
// messages, the page's own writes, and the changed words each realm pushes back.
#pragma once

#include <memory>
#include <string>

namespace tarvo::realm {

struct Realm;

// Makes a block for every shared-block descriptor in a page message that the session
// does not hold yet. Malformed descriptors are skipped; a ring whose capacity is not a
// power of two is refused (its ranges are found by masking with the capacity).
void adoptSharedBlocks(const std::string& session, const std::string& json);

// The page's "m" writes: [[word offset, Base64 words], …] into data and shadow, so they
// are not sent back; a counter block then counts up word 4 and wakes its waiters.
void applyPageWrites(const std::string& session, double blockId, const std::string& json);

// Tells the page each changed run of words of the realm's session blocks as
// "__tarvoWorkerHost.deliver(k, i, j)" with k "m"; nothing unless the realm maps blocks.
void syncSharedBlocks(const std::shared_ptr<Realm>& realm);

}  // namespace tarvo::realm
