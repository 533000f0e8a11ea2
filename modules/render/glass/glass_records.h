// The per-slot glass records of the glass programs, as far as the geometry queries read them:
// where a node's glass sits, its shadow rectangles and the operations whose reach widens it.
// The glass programs fill them; an empty entry means the node has no glass record.
#pragma once

#include <cstdint>
#include <optional>
#include <vector>

namespace tarvo::render::glass {

struct GlassRect {
  double x = 0, y = 0, width = 0, height = 0;
};

// One operation of a glass record: its kind and its parameter doubles (p0, p1, ...).
struct GlassOperation {
  std::int32_t kind = 0;
  std::vector<double> parameters;

  // A parameter the operation does not carry reads as 0.
  double parameter(std::size_t index) const { return index < parameters.size() ? parameters[index] : 0.0; }
};

struct GlassRecord {
  std::uint8_t valid = 0;  // 1 = valid
  GlassRect rect;
  double frameStamp = 0;  // compared with the caller's key
  double shadowRadius = 0;
  double baseReach = 0;
  std::vector<GlassRect> shadows;
  std::vector<GlassOperation> operations;
};

class GlassRecords {
 public:
  // The slot's record; null for an empty entry or a slot beyond the table.
  const GlassRecord* find(std::int32_t slot) const {
    if (slot < 0 || static_cast<std::size_t>(slot) >= records_.size()) return nullptr;
    const auto& entry = records_[static_cast<std::size_t>(slot)];
    return entry ? &*entry : nullptr;
  }
  // The slot's record, made when the entry was empty (the table grows to cover the slot).
  GlassRecord& at(std::int32_t slot) {
    if (static_cast<std::size_t>(slot) >= records_.size()) records_.resize(static_cast<std::size_t>(slot) + 1);
    auto& entry = records_[static_cast<std::size_t>(slot)];
    if (!entry) entry.emplace();
    return *entry;
  }
  // Slots below this may hold a record.
  std::size_t slotCount() const { return records_.size(); }
  void clear(std::int32_t slot) {
    if (slot >= 0 && static_cast<std::size_t>(slot) < records_.size()) records_[static_cast<std::size_t>(slot)].reset();
  }

 private:
  std::vector<std::optional<GlassRecord>> records_;
};

}  // namespace tarvo::render::glass
