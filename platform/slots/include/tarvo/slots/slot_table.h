// Tables of records named by small integers, as every object store of ours that hands out
// handles keeps them: a freed index goes on a free list and is taken again, most recently
// freed first, before the table grows; each index counts how often it was freed (its
// generation), so that a handle made with it can tell a reuse of its slot from itself.
// Header-only, so that the ahead-of-time modules share it with the native code.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

namespace tarvo::slots {

// The index bookkeeping alone, for a table that keeps its records in arrays of its own
// (parallel arrays a script reads in place).
class SlotIndices {
 public:
  struct Taken {
    std::size_t index;
    bool appended;  // a new index one past the end: the caller's arrays grow by one
  };

  // The most recently freed index, else a new one; none once `limit` indices exist and
  // none is free.
  std::optional<Taken> take(std::size_t limit = SIZE_MAX) {
    if (!free_.empty()) {
      const std::size_t index = free_.back();
      free_.pop_back();
      live_[index] = true;
      return Taken{index, false};
    }
    if (live_.size() >= limit) return std::nullopt;
    live_.push_back(true);
    generations_.push_back(0);
    return Taken{live_.size() - 1, true};
  }

  // Frees a live index; false (and nothing changes) for a free or unknown one, so that a
  // second release never puts an index on the free list twice.
  bool give(std::size_t index) {
    if (!live(index)) return false;
    live_[index] = false;
    ++generations_[index];
    free_.push_back(index);
    return true;
  }

  bool live(std::size_t index) const { return index < live_.size() && live_[index]; }
  std::uint32_t generation(std::size_t index) const { return index < generations_.size() ? generations_[index] : 0; }
  std::size_t size() const { return live_.size(); }
  std::size_t liveCount() const { return live_.size() - free_.size(); }

 private:
  std::vector<bool> live_;
  std::vector<std::uint32_t> generations_;
  std::vector<std::size_t> free_;
};

// Records and their indices together. `Storage` is std::vector, or std::deque where records
// must keep their addresses while the table grows.
template <typename Record, template <typename...> class Storage = std::vector>
class SlotTable {
 public:
  // The index of a default-constructed record slot to fill, as SlotIndices::take chooses it;
  // a reused slot still holds what release left there.
  std::optional<std::size_t> take(std::size_t limit = SIZE_MAX) {
    const std::optional<SlotIndices::Taken> taken = indices_.take(limit);
    if (!taken) return std::nullopt;
    if (taken->appended) records_.emplace_back();
    return taken->index;
  }

  // Frees a live index and resets its record, dropping whatever it owned.
  bool release(std::size_t index) {
    if (!indices_.give(index)) return false;
    records_[index] = Record{};
    return true;
  }

  // The record of a live index, or null.
  Record* find(std::size_t index) { return indices_.live(index) ? &records_[index] : nullptr; }
  const Record* find(std::size_t index) const { return indices_.live(index) ? &records_[index] : nullptr; }

  Record& operator[](std::size_t index) { return records_[index]; }
  const Record& operator[](std::size_t index) const { return records_[index]; }
  bool live(std::size_t index) const { return indices_.live(index); }
  std::uint32_t generation(std::size_t index) const { return indices_.generation(index); }
  // Every slot, live or free.
  std::size_t size() const { return records_.size(); }
  std::size_t liveCount() const { return indices_.liveCount(); }
  auto begin() { return records_.begin(); }
  auto end() { return records_.end(); }
  auto begin() const { return records_.begin(); }
  auto end() const { return records_.end(); }

 private:
  SlotIndices indices_;
  Storage<Record> records_;
};

// Handles that carry a slot index + 1 in their low `IndexBits` (so 0 names nothing), the
// slot's generation in the next `GenerationBits` and a fixed tag in the bits above, so that
// a handle of a freed slot, or of another table, is refused.
template <unsigned IndexBits, unsigned GenerationBits, std::uint32_t Tag = 0>
struct PackedHandles {
  static_assert(IndexBits + GenerationBits <= 32);
  static constexpr std::uint32_t kIndexMask = (std::uint32_t{1} << IndexBits) - 1;
  static constexpr std::uint32_t kGenerationMask = (std::uint64_t{1} << GenerationBits) - 1;
  static constexpr unsigned kTagShift = IndexBits + GenerationBits;
  // Indices below this fit a handle.
  static constexpr std::size_t kIndexLimit = kIndexMask;

  static std::uint32_t make(std::size_t index, std::uint32_t generation) {
    return tagBits() | (generation & kGenerationMask) << IndexBits | static_cast<std::uint32_t>(index + 1);
  }
  // The slot index a handle names if its tag and generation match that slot in `table`.
  template <typename Table>
  static std::optional<std::size_t> indexIn(const Table& table, std::uint32_t handle) {
    if ((handle & ~((std::uint64_t{1} << kTagShift) - 1)) != tagBits()) return std::nullopt;
    const std::uint32_t slot = handle & kIndexMask;
    if (slot == 0 || !table.live(slot - 1)) return std::nullopt;
    if (((handle >> IndexBits) & kGenerationMask) != (table.generation(slot - 1) & kGenerationMask))
      return std::nullopt;
    return slot - 1;
  }

 private:
  static constexpr std::uint32_t tagBits() {
    if constexpr (kTagShift >= 32) return 0;
    else return Tag << kTagShift;
  }
};

}  // namespace tarvo::slots
