// The store of animated entries: create and drop, binding lanes to scene nodes and releasing
// them, the gather list and prepare's sequence-locked snapshots, the skip list and accessors.
#pragma once

#include <cstdint>
#include <vector>

#include "tarvo/slots/slot_table.h"

#include "anim/anim_drives.h"
#include "anim/anim_outputs.h"
#include "anim/anim_programs.h"
#include "anim/anim_records.h"
#include "anim/anim_scene.h"
#include "scene/walk/child_order.h"

namespace tarvo::render::anim {

// The per-node lane records the paint walk's order cache reads.
using LaneCount = scene::LaneRecord;

class AnimEntries {
 public:
  AnimEntries(AnimPrograms& programs, AnimDrives& drives, AnimOutputs& outputs, AnimScene& scene)
      : programs_(programs), drives_(drives), outputs_(outputs), scene_(scene) {}

  std::int32_t create(const void* words, const void* wordsEnd, const void* doubles, const void* doublesEnd);
  void drop(std::int32_t entry);
  void setLanes(std::int32_t entry, const void* words, const void* wordsEnd, const void* doubles,
                const void* doublesEnd);
  void dropLanes(std::int32_t entry);
  void releaseLanes(AnimEntry& entry);
  // The gather list's words (rebuilt while the gather-valid flag is clear).
  std::int32_t* gather();
  std::int32_t prepare();
  // Points every binding of the entry at a register of the program; list holds one word each.
  void bindProgram(std::int32_t entry, std::int32_t program, const void* list, const void* listEnd);
  void unbindProgram(std::int32_t entry);

  std::int32_t fillClassOf(std::int32_t entry) { return checked("fill class", entry).fillClass; }
  double* valuesOf(std::int32_t entry) { return checked("entry values", entry).values.data(); }
  std::uint8_t* skips() { return skips_.data(); }
  std::int32_t count() const { return static_cast<std::int32_t>(entries_.size()); }
  std::int32_t slotOf(std::int32_t entry) { return checked("entry slot", entry).nodeSlot; }
  std::int32_t surfaceOf(std::int32_t entry) { return checked("entry surface", entry).surface; }

  AnimEntry& at(std::int32_t entry) { return entries_[static_cast<std::size_t>(entry)]; }
  std::uint8_t skip(std::int32_t entry) const { return skips_[static_cast<std::size_t>(entry)]; }
  std::vector<double>& stack() { return stack_; }
  // The gathered values array that scripts fill (its address is in the gather list's header).
  double* gatheredValues() { return gathered_.data(); }
  const std::vector<LaneCount>& laneCounts() const { return laneCounts_; }
  AnimEntry& checked(const char* operation, std::int32_t entry);
  AnimEntry& live(const char* operation, std::int32_t entry);

 private:
  AnimPrograms& programs_;
  AnimDrives& drives_;
  AnimOutputs& outputs_;
  AnimScene& scene_;
  slots::SlotTable<AnimEntry> entries_;
  std::vector<std::uint8_t> skips_;
  std::vector<std::int32_t> gatherList_{0, 0};
  std::vector<double> gathered_;
  bool gatherValid_ = false;
  std::vector<double> stack_;
  std::vector<LaneCount> laneCounts_;
};

}  // namespace tarvo::render::anim
