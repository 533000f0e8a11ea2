// Calculation, readback and commit: Yoga computes the frames, the readback walk reports which
// slots got new frames (records for the script, frame records for the scene), and the commit
// writes the frame records into the scene's geometry with the change stamps painters rely on.
#pragma once

#include <cstdint>
#include <vector>

#include "layout/layout_slots.h"
#include "scene/change_stamps.h"
#include "scene/scene_arrays.h"

namespace tarvo::render::layout {

namespace record_kind {
constexpr std::int32_t kScriptApplies = 0, kHeld = 1, kChildrenEnd = 2, kNative = 3;
}

// 20 bytes, an interface format read by the scripts.
struct ReadbackRecord {
  std::int32_t key;  // slot << 2 | kind
  float values[4];

  std::int32_t slot() const { return key >> 2; }
  std::int32_t kind() const { return key & 3; }
};
static_assert(sizeof(ReadbackRecord) == 20);

struct FrameRecord {
  std::int32_t sceneNode;
  std::int32_t identity;
  double x, y, width, height;
};

// Rounds to the pixel grid of the scale, halves up; a negative value that rounds to 0 stays -0.
double roundToScale(double value, double scale);

class LayoutReadback {
 public:
  LayoutReadback(LayoutSlots& slots, scene::SceneArrays& scene, scene::ChangeStamps& stamps)
      : slots_(slots), scene_(scene), stamps_(stamps) {}

  void calculate(std::int32_t root, float width, float height, std::int32_t direction);
  std::int32_t readback(std::int32_t root);
  std::int32_t take(std::int32_t root);
  // (applied, size-class counter, geometry change counter)
  double* commit(double sizeClassCounter, double geometryCounter, double threshold);

  const std::vector<ReadbackRecord>& records() const { return records_; }
  ReadbackRecord* recordData() { return records_.data(); }
  const std::vector<FrameRecord>& frameRecords() const { return frames_; }
  bool held() const { return held_; }
  void hold() { held_ = true; }
  double* commitOut() { return commitOut_; }

 private:
  struct StackEntry {
    YGNodeRef node;
    std::size_t next;
    std::uint8_t hidden;
    std::uint8_t produced;
    bool visited;
  };
  void report(StackEntry& entry);
  bool nativeEligible(const LayoutBinding& bound) const;
  void stampAncestors(std::int32_t node, int field, double value);

  LayoutSlots& slots_;
  scene::SceneArrays& scene_;
  scene::ChangeStamps& stamps_;
  std::vector<ReadbackRecord> records_;
  std::vector<FrameRecord> frames_;
  std::vector<StackEntry> stack_;
  bool held_ = false;
  std::int32_t lastRoot_ = -1;
  double commitOut_[3] = {};
};

}  // namespace tarvo::render::layout
