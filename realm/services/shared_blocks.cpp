/*
 * Keeps one process-wide map from session to its list of shared blocks and allocates the zeroed
 * words behind each block. The functions touch the map only under its mutex, and lookups search a
 * copied list of shared pointers, so a block that was found outlives the dropping of its session.
 */
#include "realm/services/shared_blocks.h"

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <new>
#include <unordered_map>

#include "app/NoDestroy.h"

namespace tarvo::realm {
namespace {

struct SessionTable {
  SessionTable() { blocks.max_load_factor(1.0f); }
  std::mutex mutex;
  std::unordered_map<std::string, SharedBlockList> blocks;
};

// Made by a static initializer before any realm runs; never destroyed.
app::NoDestroy<SessionTable> sessionBlocks;

}  // namespace

AlignedWords::AlignedWords(size_t wordCount) : count_(wordCount) {
  // 64 bytes are reserved even for an empty block.
  const size_t bytes = std::max<size_t>(64, (wordCount * 4 + 63) / 64 * 64);
  // aligned_alloc expects a size that is a multiple of the alignment, hence the rounding: 17 words
  // are 68 bytes and take 128.
  auto* memory = static_cast<uint32_t*>(std::aligned_alloc(64, bytes));
  if (!memory) throw std::bad_alloc();
  std::memset(memory, 0, bytes);
  words_.reset(memory);
}

SharedBlockList sharedBlocksOfSession(const std::string& session) {
  SessionTable& table = sessionBlocks.get();
  std::lock_guard lock(table.mutex);
  auto found = table.blocks.find(session);
  return found == table.blocks.end() ? SharedBlockList{} : found->second;
}

std::shared_ptr<SharedBlock> sharedBlockWithId(const std::string& session, double id) {
  // NaN and infinities match no id, while 4.9 finds block 4.
  if (!std::isfinite(id)) return nullptr;
  const double truncated = std::trunc(id);
  for (auto& block : sharedBlocksOfSession(session))
    if (double(block->id) == truncated) return block;
  return nullptr;
}

void addSharedBlock(const std::string& session, std::shared_ptr<SharedBlock> block) {
  SessionTable& table = sessionBlocks.get();
  std::lock_guard lock(table.mutex);
  table.blocks[session].push_back(std::move(block));
}

void dropSessionBlocks(const std::string& session) {
  SessionTable& table = sessionBlocks.get();
  std::lock_guard lock(table.mutex);
  table.blocks.erase(session);
}

}  // namespace tarvo::realm
