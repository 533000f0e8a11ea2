/*
 * Keeps each shared block in two copies, the live words and a shadow of what the page already has,
 * and sends only the words in which they differ. A descriptor found in a page message makes a
 * block with both copies equal, page writes go into both, and a sync compares them, bringing the
 * shadow up to date as it collects the runs. Page writes and syncs exclude each other through the
 * block's mutex.
 */
#include "realm/host/shared_memory.h"

#include <atomic>
#include <bit>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <limits>
#include <optional>

#include <nlohmann/json.hpp>

#include "realm/host/native_text.h"
#include "realm/host/realm_deliveries.h"
#include "realm/host/tarvo_realm_host.h"
#include "realm/services/shared_blocks.h"
#include "realm/services/word_runs.h"
#include "realm/surfaces/strict_base64.h"
#include "json/BoundedJSON.h"

namespace tarvo::realm {
namespace {

constexpr uint32_t kRingMark = 0x50494E42;
constexpr double kCounterMark = 1347328513.0;
constexpr size_t kRingHeaderWords = 8;

std::optional<uint64_t> digitsAt(std::string_view text, size_t& pos) {
  const size_t begin = pos;
  uint64_t value = 0;
  while (pos < text.size() && text[pos] >= '0' && text[pos] <= '9') {
    // Stops before the next digit could overflow: 1844674407370955160 is the largest value that
    // may still take one, whichever digit it is.
    if (value > (std::numeric_limits<uint64_t>::max() - 9) / 10) return std::nullopt;
    value = value * 10 + uint64_t(text[pos++] - '0');
  }
  // Without this, a missing or negative number would read as 0.
  if (pos == begin) return std::nullopt;
  return value;
}

bool literalAt(std::string_view text, size_t& pos, std::string_view literal) {
  if (text.substr(pos, literal.size()) != literal) return false;
  pos += literal.size();
  return true;
}

// The size of bytes must be a multiple of 4, which adoptSharedBlocks checks. Both copies start
// equal, so the first sync finds only what changed since.
std::shared_ptr<SharedBlock> makeBlock(int32_t id, uint64_t from, const std::vector<uint8_t>& bytes) {
  const size_t words = bytes.size() / 4;
  auto block = std::make_shared<SharedBlock>(id, words);
  if (!bytes.empty()) {
    std::memcpy(block->data.data(), bytes.data(), bytes.size());
    std::memcpy(block->shadow.data(), bytes.data(), bytes.size());
  }
  block->from = from;
  uint32_t* data = block->data.data();
  // Nine words are the header and at least one ring word, so the capacity of a ring is at least 4
  // bytes.
  block->ring = words >= 9 && data[4] == kRingMark;
  if (bytes.size() >= 8) {
    double mark;
    std::memcpy(&mark, bytes.data(), sizeof mark);
    block->counter = mark == kCounterMark;
  }
  // The highest word known to be in use, from which changedRuns sizes its scan. With 100 words,
  // from 10 and word 41 the last that is not zero, it becomes 41; if all of them are zero it stays
  // 10.
  block->max = from;
  for (size_t index = words; index > from; --index) {
    if (data[index - 1] != 0) {
      block->max = index - 1;
      break;
    }
  }
  return block;
}

std::atomic_ref<uint32_t> wordRef(SharedBlock& block, size_t index) {
  return std::atomic_ref<uint32_t>(block.data.data()[index]);
}

void appendRuns(std::string& text, const SharedBlock& block, const std::vector<WordRun>& runs) {
  for (const auto& [first, last] : runs) {
    if (text.size() > 1) text += ",";
    // The shadow holds the run just copied (from the data or from the header snapshot).
    const auto* bytes = reinterpret_cast<const uint8_t*>(block.shadow.data() + first);
    text += "[" + std::to_string(first) + ",\"" + base64Encode({bytes, (last - first + 1) * 4}) + "\"]";
  }
}

// The runs of one block that changed since the last synchronisation, under its mutex.
std::vector<WordRun> changedRuns(SharedBlock& block) {
  std::vector<WordRun> runs;
  uint32_t* data = block.data.data();
  uint32_t* shadow = block.shadow.data();
  if (block.ring) {
    uint32_t header[kRingHeaderWords];
    for (size_t index = 0; index < kRingHeaderWords; ++index)
      header[index] = wordRef(block, index).load(std::memory_order_relaxed);
    // The producer writes the ring bytes before it advances word 0.
    std::atomic_thread_fence(std::memory_order_acquire);
    const uint64_t capacity = block.wordCount * 4 - kRingHeaderWords * 4;
    // The unsigned difference survives the counter's wrap: from 0xFFFFFFFB to 5 is 10 bytes.
    const uint64_t written = uint32_t(header[0] - shadow[0]);
    const uint64_t n = std::min(capacity, written);
    // Masking gives the offset since the capacity is a power of two. With capacity 64, shadow word
    // 0 at 48 and 32 bytes written, start is 48 and first is 16: words 20 to 23 are compared, then
    // words 8 to 11 for the wrapped rest.
    const uint64_t start = shadow[0] & (capacity - 1);
    const uint64_t first = std::min(capacity - start, n);
    diffWordRuns(data, shadow, kRingHeaderWords + start / 4, kRingHeaderWords + (start + first) / 4, runs);
    if (n > capacity - start)
      diffWordRuns(data, shadow, kRingHeaderWords, kRingHeaderWords + (n - (capacity - start)) / 4, runs);
    // The header goes last and from the snapshot, so the position sent does not run ahead of the
    // ring bytes compared; bytes written later are left to the next sync.
    if (block.from < kRingHeaderWords) diffWordRuns(header, shadow, block.from, kRingHeaderWords, runs);
    return runs;
  }
  block.syncCount += 1;
  // Scans only 8192 words past the highest known one. A write further out waits for the full scan
  // of every 120th sync, whose run then raises max.
  const uint64_t end = block.syncCount % 120 == 0 ? block.wordCount : std::min(block.max + 8192, block.wordCount);
  if (block.from < end) diffWordRuns(data, shadow, block.from, end, runs);
  return runs;
}

}  // namespace

void adoptSharedBlocks(const std::string& session, const std::string& json) {
  static constexpr std::string_view marker = R"("$":"sab","id":)";
  const std::string_view text = json;
  size_t pos = 0;
  while ((pos = text.find(marker, pos)) != std::string_view::npos) {
    pos += marker.size();
    auto id = digitsAt(text, pos);
    if (!id || *id > uint64_t(std::numeric_limits<int32_t>::max())) continue;
    if (sharedBlockWithId(session, double(*id))) continue;
    if (!literalAt(text, pos, R"(,"from":)")) continue;
    auto from = digitsAt(text, pos);
    if (!from || !literalAt(text, pos, R"(,"b":")")) continue;
    const size_t close = text.find('"', pos);
    if (close == std::string_view::npos) continue;
    auto bytes = decodeStrictBase64(text.substr(pos, close - pos));
    pos = close + 1;
    if (!bytes || bytes->size() % 4 != 0) continue;
    auto block = makeBlock(int32_t(*id), *from, *bytes);
    if (block->ring) {
      const uint64_t capacity = block->wordCount * 4 - kRingHeaderWords * 4;
      if (!std::has_single_bit(capacity)) {
        std::fprintf(stderr, "[host] shared ring %d refused: capacity %llu is not a power of two\n", block->id,
                     static_cast<unsigned long long>(capacity));
        continue;
      }
    }
    addSharedBlock(session, std::move(block));
  }
}

void applyPageWrites(const std::string& session, double blockId, const std::string& json) {
  auto block = sharedBlockWithId(session, blockId);
  if (!block) return;
  auto writes = tarvo::parseJSON(json);
  if (!writes.is_array()) return;
  {
    std::lock_guard lock(block->mutex);
    for (const auto& write : writes) {
      if (!write.is_array() || write.size() < 2 || !write[0].is_number() || !write[1].is_string()) continue;
      const double offset = write[0].get<double>();
      // The negated test also refuses NaN, and the upper bound is checked before the cast to an
      // integer.
      if (!(offset >= 0) || offset != std::trunc(offset) || offset > double(block->wordCount)) continue;
      auto bytes = decodeStrictBase64(write[1].get_ref<const std::string&>());
      if (!bytes) continue;
      const uint64_t at = uint64_t(offset), words = bytes->size() / 4;
      if (at + words > block->wordCount) continue;
      std::memcpy(block->data.data() + at, bytes->data(), words * 4);
      std::memcpy(block->shadow.data() + at, bytes->data(), words * 4);
      if (words >= 1) block->max = std::max(block->max, at + words - 1);
      std::atomic_thread_fence(std::memory_order_seq_cst);
    }
  }
  if (block->counter && block->wordCount > 4) {
    wordRef(*block, 4).fetch_add(1);
    // Word 4 lies at byte 16. The count goes up after the words are stored, so a waiter that wakes
    // finds them in place.
    notifyWaiters(block.get(), 16, std::numeric_limits<uint64_t>::max());
  }
}

void syncSharedBlocks(const std::shared_ptr<Realm>& realm) {
  if (!realm || !realm->shares) return;
  auto host = realm->host.lock();
  if (!host) return;
  for (auto& block : sharedBlocksOfSession(realm->pageSession)) {
    // Held until the page is told, so two realms of one session cannot send their runs for the
    // same block in the wrong order.
    std::lock_guard lock(block->mutex);
    auto runs = changedRuns(*block);
    if (runs.empty()) continue;
    std::string text = "[";
    appendRuns(text, *block, runs);
    text += "]";
    for (const auto& run : runs) block->max = std::max<uint64_t>(block->max, run.second);
    host->tellPage(realm->pageSession, "__tarvoWorkerHost.deliver(k, i, j)",
                   {{"k", "m"}, {"i", double(block->id)}, {"j", text}});
  }
}

}  // namespace tarvo::realm
