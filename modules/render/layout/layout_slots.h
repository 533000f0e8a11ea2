// The layout slot table: Yoga nodes addressed by small integer slots, their flag bytes and
// scene bindings, the fixed exchange blocks through which a script hands over a node's whole
// style in one call, tree edits, queries and the measure callback.
#pragma once

#include <yoga/Yoga.h>

#include <cstdint>
#include <unordered_set>
#include <utility>
#include <vector>

#include "scene/script_imports.h"
#include "tarvo/slots/slot_table.h"

namespace tarvo::render::layout {

namespace slot_flag {
constexpr std::uint8_t kNew = 0x1;
constexpr std::uint8_t kForced = 0x2;
constexpr std::uint8_t kHeld = 0x4;
constexpr std::uint8_t kPendingBelow = 0x8;
}  // namespace slot_flag

namespace binding_flag {
constexpr std::int32_t kScriptApplies = 0x1;
constexpr std::int32_t kReportChildrenEnd = 0x2;
constexpr std::int32_t kNativeWhileBound = 0x4;
}  // namespace binding_flag

struct LayoutBinding {
  std::int32_t sceneNode = -1;
  std::int32_t identity = -1;
  std::int32_t flags = binding_flag::kScriptApplies | binding_flag::kReportChildrenEnd;
  double scale = 1.0;
  std::uint8_t reported = 0;
};

// The exchange blocks, an interface format shared with the realm scripts.
constexpr int kExchangeValues = 50;
constexpr int kExchangeUnits = 37;
constexpr int kExchangeEnums = 12;
constexpr int kEnumHeld = 10, kEnumText = 11;
constexpr int kMessageBytes = 320;

struct LayoutExchange {
  float values[kExchangeValues] = {};
  std::uint8_t units[kExchangeUnits] = {};
  std::uint8_t enums[kExchangeEnums] = {};
  // Measure result in (width, height); computed frame out (left, top, width, height).
  float scratch[4] = {};
  char message[kMessageBytes] = {};
};

class LayoutSlots {
 public:
  explicit LayoutSlots(scene::ScriptImports*& imports) : imports_(imports) {}
  LayoutSlots(const LayoutSlots&) = delete;
  LayoutSlots& operator=(const LayoutSlots&) = delete;
  ~LayoutSlots();

  LayoutExchange& exchange() { return exchange_; }

  std::int32_t nodeNew(float pointScale, bool measured);
  void nodeFree(std::int32_t slot);
  void bind(std::int32_t slot, std::int32_t sceneNode, std::int32_t identity, std::int32_t flags, double scale);
  void apply(std::int32_t slot);
  void attach(std::int32_t parent, std::int32_t child, std::int32_t index);
  void detach(std::int32_t parent, std::int32_t child);
  std::int32_t owner(std::int32_t slot);
  std::int32_t childCount(std::int32_t slot);
  void force(std::int32_t slot);
  void forceSubtree(std::int32_t slot);
  float* computed(std::int32_t slot);
  std::int32_t dirty(std::int32_t slot);
  void markDirty(std::int32_t slot);
  void seen(std::int32_t slot);

  // Fails through the script (never returns) unless the slot holds a node.
  YGNodeRef checked(const char* name, std::int32_t slot);
  // Formats into the message block and hands it to the script; never returns.
  [[noreturn]] void fail(const char* format, ...) __attribute__((format(printf, 2, 3)));

  // Upward propagation of the pending-below flag: stops at the first node that has it.
  void markPendingUpward(YGNodeRef node);

  std::size_t slotCount() const { return nodes_.size(); }
  YGNodeRef node(std::int32_t slot) const { return nodes_[static_cast<std::size_t>(slot)]; }
  std::uint8_t& flags(std::int32_t slot) { return flags_[static_cast<std::size_t>(slot)]; }
  LayoutBinding& binding(std::int32_t slot) { return bindings_[static_cast<std::size_t>(slot)]; }
  std::size_t bindingCount() const { return bindings_.size(); }
  const std::vector<std::int32_t>& sceneMap() const { return sceneMap_; }
  const std::vector<std::int32_t>& heldSlots() const { return held_; }
  std::size_t configCount() const { return configs_.size(); }
  static std::int32_t slotOf(YGNodeConstRef node);

 private:
  friend YGSize measureLeaf(YGNodeConstRef, float, YGMeasureMode, float, YGMeasureMode);
  YGConfigRef configFor(float pointScale);
  void removeHeld(std::int32_t slot);

  scene::ScriptImports*& imports_;
  LayoutExchange exchange_;
  std::vector<YGNodeRef> nodes_;
  std::vector<std::uint8_t> flags_;
  std::vector<LayoutBinding> bindings_;
  std::vector<std::int32_t> sceneMap_;
  // Which slots hold a node; a freed slot is taken again before the arrays grow.
  slots::SlotIndices indices_;
  std::vector<std::int32_t> held_;
  std::vector<std::pair<float, YGConfigRef>> configs_;
};

}  // namespace tarvo::render::layout
