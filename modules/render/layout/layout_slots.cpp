/*
 * Keeps a table of Yoga nodes addressed by small integer slots: nodes_, flags_ and bindings_ run
 * in parallel, and sceneMap_ leads back from a scene node to its slot. The public calls here that
 * take a slot pass it through checked first, so the code after that can index the arrays freely.
 * Each node stores its slot and each config stores the table, which is how the measure callback
 * and the upward walk get back here from a bare Yoga node. Tree edits and forcing set flags that
 * spread towards the root.
 */
#include "layout/layout_slots.h"

#include <algorithm>
#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "runtime/fatal.h"

namespace tarvo::render::layout {
namespace {

// The slot number itself is packed into the context pointer, so slot 0 is a null context and the
// pointer must never be dereferenced. slotOf reverses this.
void* slotContext(std::int32_t slot) { return reinterpret_cast<void*>(static_cast<std::intptr_t>(slot)); }

// Yoga reports broken invariants of its own through the logger before it gives up; they end
// the module call like every other broken invariant.
int logYoga(YGConfigConstRef, YGNodeConstRef, YGLogLevel level, const char* format, std::va_list arguments) {
  if (level != YGLogLevelFatal) return 0;
  char text[kMessageBytes];
  std::vsnprintf(text, sizeof text, format, arguments);
  const std::size_t length = std::strlen(text);
  // Yoga ends its messages with a newline, which the failure text should not carry.
  if (length > 0 && text[length - 1] == '\n') text[length - 1] = '\0';
  tarvo_native_fail(text);
}

}  // namespace

// Finds the table through the node's config, then has the script measure the slot. The script must
// have written width and height to scratch[0] and scratch[1] by the time layoutMeasure returns.
YGSize measureLeaf(YGNodeConstRef node, float width, YGMeasureMode widthMode, float height, YGMeasureMode heightMode) {
  auto* slots = static_cast<LayoutSlots*>(YGConfigGetContext(YGNodeGetConfig(const_cast<YGNodeRef>(node))));
  const std::int32_t slot = LayoutSlots::slotOf(node);
  slots->imports_->layoutMeasure(slot, width, widthMode, height, heightMode);
  return YGSize{slots->exchange_.scratch[0], slots->exchange_.scratch[1]};
}

LayoutSlots::~LayoutSlots() {
  // Nodes go before configs because a node keeps a pointer to its config. Emptied slots hold null
  // and are skipped.
  for (YGNodeRef node : nodes_)
    if (node != nullptr) YGNodeFree(node);
  for (auto& [scale, config] : configs_) YGConfigFree(config);
}

std::int32_t LayoutSlots::slotOf(YGNodeConstRef node) {
  return static_cast<std::int32_t>(reinterpret_cast<std::intptr_t>(YGNodeGetContext(node)));
}

void LayoutSlots::fail(const char* format, ...) {
  std::va_list arguments;
  va_start(arguments, format);
  // Text longer than the message block is cut off, with the terminator kept inside kMessageBytes.
  std::vsnprintf(exchange_.message, sizeof exchange_.message, format, arguments);
  va_end(arguments);
  imports_->layoutFail(exchange_.message);
  // The script's failure report raises into its caller; one that returns broke the contract.
  tarvo_native_fail("the layout failure report returned");
}

YGNodeRef LayoutSlots::checked(const char* name, std::int32_t slot) {
  // The negative test must come before the cast to an unsigned size, and the range test before the
  // element is read.
  if (slot < 0 || static_cast<std::size_t>(slot) >= nodes_.size() || nodes_[static_cast<std::size_t>(slot)] == nullptr)
    fail("%s got slot %d, which holds no node (%zu slots)", name, slot, nodes_.size());
  return nodes_[static_cast<std::size_t>(slot)];
}

// Nodes of equal point scale share one config, found by exact float comparison. Configs live until
// the table is destroyed, since nodes created earlier may still point to them.
YGConfigRef LayoutSlots::configFor(float pointScale) {
  for (auto& [scale, config] : configs_)
    if (scale == pointScale) return config;
  YGConfigRef config = YGConfigNew();
  // The config holds the address of this table, so the table must stay where it is in memory; the
  // deleted copy operations help to keep that true.
  YGConfigSetContext(config, this);
  YGConfigSetLogger(config, &logYoga);
  YGConfigSetPointScaleFactor(config, pointScale);
  configs_.emplace_back(pointScale, config);
  return config;
}

std::int32_t LayoutSlots::nodeNew(float pointScale, bool measured) {
  // Yoga refuses a negative scale as a broken invariant; from a script it is bad input.
  if (!(pointScale >= 0.0f) || std::isinf(pointScale))
    fail("node_new got point scale %g, which is not a finite number of at least 0", static_cast<double>(pointScale));
  const slots::SlotIndices::Taken taken = *indices_.take();
  const auto slot = static_cast<std::int32_t>(taken.index);
  // A fresh index extends the three parallel arrays by one entry each. A reused index finds its
  // entries already there, and they are overwritten below.
  if (taken.appended) {
    nodes_.push_back(nullptr);
    flags_.push_back(0);
    bindings_.emplace_back();
  }
  YGNodeRef node = YGNodeNewWithConfig(configFor(pointScale));
  YGNodeSetContext(node, slotContext(slot));
  if (measured) YGNodeSetMeasureFunc(node, &measureLeaf);
  nodes_[static_cast<std::size_t>(slot)] = node;
  bindings_[static_cast<std::size_t>(slot)] = LayoutBinding{};
  // A new node starts out pending, so markPendingUpward stops at it until that flag is cleared.
  flags_[static_cast<std::size_t>(slot)] = slot_flag::kNew | slot_flag::kPendingBelow;
  return slot;
}

void LayoutSlots::removeHeld(std::int32_t slot) {
  auto at = std::find(held_.begin(), held_.end(), slot);
  if (at != held_.end()) held_.erase(at);
}

// Unlinks the slot from everything that refers to it before giving the index back, because nodeNew
// may hand out that index again afterwards.
void LayoutSlots::nodeFree(std::int32_t slot) {
  YGNodeFree(checked("node_free", slot));
  LayoutBinding& bound = binding(slot);
  // The scene map entry is cleared only if it still names this slot; a later bind may have given
  // the same scene node to another slot.
  if (bound.sceneNode >= 0 && static_cast<std::size_t>(bound.sceneNode) < sceneMap_.size() &&
      sceneMap_[static_cast<std::size_t>(bound.sceneNode)] == slot)
    sceneMap_[static_cast<std::size_t>(bound.sceneNode)] = -1;
  bound = LayoutBinding{};
  removeHeld(slot);
  nodes_[static_cast<std::size_t>(slot)] = nullptr;
  flags(slot) = 0;
  indices_.give(static_cast<std::size_t>(slot));
}

// Moves a slot to another scene node and keeps the reverse map in step. If slot 3 moves from scene
// node 5 to 8, sceneMap_[5] becomes -1 and sceneMap_[8] becomes 3. A negative scene node only
// releases the old entry.
void LayoutSlots::bind(std::int32_t slot, std::int32_t sceneNode, std::int32_t identity, std::int32_t bindingFlags,
                       double scale) {
  checked("bind", slot);
  LayoutBinding& bound = binding(slot);
  if (bound.sceneNode >= 0 && bound.sceneNode != sceneNode &&
      static_cast<std::size_t>(bound.sceneNode) < sceneMap_.size() &&
      sceneMap_[static_cast<std::size_t>(bound.sceneNode)] == slot)
    sceneMap_[static_cast<std::size_t>(bound.sceneNode)] = -1;
  if (sceneNode >= 0) {
    if (static_cast<std::size_t>(sceneNode) >= sceneMap_.size())
      sceneMap_.resize(static_cast<std::size_t>(sceneNode) + 1, -1);
    sceneMap_[static_cast<std::size_t>(sceneNode)] = slot;
  }
  bound.sceneNode = sceneNode;
  bound.identity = identity;
  bound.flags = bindingFlags;
  bound.scale = scale;
}

void LayoutSlots::markPendingUpward(YGNodeRef node) {
  for (YGNodeRef at = node; at != nullptr; at = YGNodeGetOwner(at)) {
    std::uint8_t& f = flags(slotOf(at));
    // Stopping here relies on the owners of a flagged node being flagged already.
    if (f & slot_flag::kPendingBelow) return;
    f |= slot_flag::kPendingBelow;
  }
}

void LayoutSlots::attach(std::int32_t parentSlot, std::int32_t childSlot, std::int32_t index) {
  YGNodeRef parent = checked("attach (parent)", parentSlot);
  YGNodeRef child = checked("attach (child)", childSlot);
  if (parent == child) fail("attach of slot %d under slot %d, %s", childSlot, parentSlot, "itself");
  if (YGNodeHasMeasureFunc(parent))
    fail("attach of slot %d under slot %d, %s", childSlot, parentSlot, "a measured leaf");
  YGNodeRef oldOwner = YGNodeGetOwner(child);
  // Yoga refuses to insert a child that still has an owner, so the child leaves its old one first.
  if (oldOwner != nullptr && oldOwner != parent) YGNodeRemoveChild(oldOwner, child);
  const std::size_t count = YGNodeGetChildCount(parent);
  // A child already at the wanted index is left alone, which avoids dirtying the layout for
  // nothing.
  if (index >= 0 && static_cast<std::size_t>(index) < count &&
      YGNodeGetChild(parent, static_cast<std::size_t>(index)) == child)
    return;
  // The index counts the children left after this removal. With children A, B, C, attaching A at 2
  // leaves B, C and gives B, C, A.
  if (YGNodeGetOwner(child) == parent) YGNodeRemoveChild(parent, child);
  const std::size_t now = YGNodeGetChildCount(parent);
  // The unsigned cast turns a negative index into a huge one, so -1 fails this same test.
  if (static_cast<std::uint32_t>(index) > now)
    fail("attach of slot %d at index %u under slot %d, which has %zu other children", childSlot,
         static_cast<std::uint32_t>(index), parentSlot, now);
  YGNodeInsertChild(parent, child, static_cast<std::size_t>(static_cast<std::uint32_t>(index)));
  markPendingUpward(parent);
}

void LayoutSlots::detach(std::int32_t parentSlot, std::int32_t childSlot) {
  YGNodeRef parent = checked("detach (parent)", parentSlot);
  YGNodeRef child = checked("detach (child)", childSlot);
  // Does nothing when the child belongs to another parent or to none.
  if (YGNodeGetOwner(child) == parent) YGNodeRemoveChild(parent, child);
}

std::int32_t LayoutSlots::owner(std::int32_t slot) {
  YGNodeRef found = YGNodeGetOwner(checked("owner", slot));
  return found != nullptr ? slotOf(found) : -1;
}

std::int32_t LayoutSlots::childCount(std::int32_t slot) {
  return static_cast<std::int32_t>(YGNodeGetChildCount(checked("child_count", slot)));
}

void LayoutSlots::force(std::int32_t slot) {
  YGNodeRef node = checked("force", slot);
  flags(slot) |= slot_flag::kForced;
  markPendingUpward(node);
}

void LayoutSlots::forceSubtree(std::int32_t slot) {
  YGNodeRef start = checked("force_subtree", slot);
  // This must run before the loop: the loop sets the pending flag on the start node, and the walk
  // would then stop there without reaching the owners.
  markPendingUpward(start);
  std::vector<YGNodeRef> stack{start};
  while (!stack.empty()) {
    YGNodeRef node = stack.back();
    stack.pop_back();
    flags(slotOf(node)) |= slot_flag::kForced | slot_flag::kPendingBelow;
    const std::size_t count = YGNodeGetChildCount(node);
    for (std::size_t i = 0; i < count; ++i) stack.push_back(YGNodeGetChild(node, i));
  }
}

// The result points into the shared scratch block, so the next computed or measure call overwrites
// it.
float* LayoutSlots::computed(std::int32_t slot) {
  YGNodeRef node = checked("computed", slot);
  exchange_.scratch[0] = YGNodeLayoutGetLeft(node);
  exchange_.scratch[1] = YGNodeLayoutGetTop(node);
  exchange_.scratch[2] = YGNodeLayoutGetWidth(node);
  exchange_.scratch[3] = YGNodeLayoutGetHeight(node);
  return exchange_.scratch;
}

std::int32_t LayoutSlots::dirty(std::int32_t slot) { return YGNodeIsDirty(checked("dirty", slot)) ? 1 : 0; }

void LayoutSlots::markDirty(std::int32_t slot) {
  YGNodeRef node = checked("mark_dirty", slot);
  // Yoga only lets measured leaves be marked.
  if (YGNodeHasMeasureFunc(node)) YGNodeMarkDirty(node);
}

void LayoutSlots::seen(std::int32_t slot) {
  YGNodeRef node = checked("seen", slot);
  // Only the new and forced flags are cleared; held and pending-below stay as they are.
  flags(slot) &= static_cast<std::uint8_t>(~(slot_flag::kNew | slot_flag::kForced));
  YGNodeSetHasNewLayout(node, false);
}

}  // namespace tarvo::render::layout
