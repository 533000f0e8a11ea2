// Shared memory blocks of page sessions, mapped by realms as ArrayBuffers over the very
// same words, and the process-wide table that holds them per page session.
#pragma once

#include "app/MallocPtr.h"

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace tarvo::realm {

// 32-bit little-endian words in 64-byte aligned memory; freed with the last owner.
class AlignedWords {
 public:
  explicit AlignedWords(size_t wordCount);
  uint32_t* data() const { return words_.get(); }
  size_t size() const { return count_; }

 private:
  app::MallocPtr<uint32_t> words_;
  size_t count_;
};

struct SharedBlock {
  SharedBlock(int32_t id, size_t wordCount) : id(id), data(wordCount), shadow(wordCount), wordCount(wordCount) {}

  const int32_t id;     // unique within its page session
  AlignedWords data;    // what realms map
  AlignedWords shadow;  // what the page is known to have
  const uint64_t wordCount;
  uint64_t from = 0;  // first word that takes part in synchronisation
  uint64_t max = 0;   // highest word index known to be in use; only grows
  uint32_t syncCount = 0;
  bool ring = false;
  bool counter = false;
  std::mutex mutex;  // data-to-shadow synchronisation and page writes
};

using SharedBlockList = std::vector<std::shared_ptr<SharedBlock>>;

// A copy of the session's list, taken under the table's mutex; empty when it has none.
SharedBlockList sharedBlocksOfSession(const std::string& session);
// The first block of the session with this id (a fractional number is truncated).
std::shared_ptr<SharedBlock> sharedBlockWithId(const std::string& session, double id);

// Appends a block to the session's list, creating the list.
void addSharedBlock(const std::string& session, std::shared_ptr<SharedBlock> block);
// Forgets the session's list; blocks mapped by live buffers stay until those go.
void dropSessionBlocks(const std::string& session);

}  // namespace tarvo::realm
