// Exports of the layout slot table, the style exchange, calculation, readback and commit.
#include <cstdint>

#include "module/render_module.h"

using tarvo::render::renderModule;

// The name is turned into a string as written, so renaming an export here breaks the scripts that
// call it.
#define TARVO_EXPORT(name) __attribute__((export_name(#name)))

namespace {
// Both helpers fetch the same objects that the frame pass uses, so a readback held by the pass is
// the one the exports see.
tarvo::render::layout::LayoutSlots& slots() { return renderModule().layout.slots; }
tarvo::render::layout::LayoutReadback& readback() { return renderModule().layout.readback; }
}  // namespace

extern "C" {

// These four return addresses of exchange buffers shared by all slots, so their contents belong to
// whichever slot was handled last.
TARVO_EXPORT(_tarvo_layout_values) float* tarvo_layout_values() { return slots().exchange().values; }
TARVO_EXPORT(_tarvo_layout_units) uint8_t* tarvo_layout_units() { return slots().exchange().units; }
TARVO_EXPORT(_tarvo_layout_enums) uint8_t* tarvo_layout_enums() { return slots().exchange().enums; }
TARVO_EXPORT(_tarvo_layout_scratch) float* tarvo_layout_scratch() { return slots().exchange().scratch; }

TARVO_EXPORT(_tarvo_layout_node_new) int32_t tarvo_layout_node_new(float pointScale, int32_t measured) {
  return slots().nodeNew(pointScale, measured != 0);
}
TARVO_EXPORT(_tarvo_layout_node_free) void tarvo_layout_node_free(int32_t slot) { slots().nodeFree(slot); }
TARVO_EXPORT(_tarvo_layout_bind)
void tarvo_layout_bind(int32_t slot, int32_t sceneNode, int32_t identity, int32_t flags, double scale) {
  slots().bind(slot, sceneNode, identity, flags, scale);
}
// Only the slot number travels in this call; no style value is passed as an argument.
TARVO_EXPORT(_tarvo_layout_apply) void tarvo_layout_apply(int32_t slot) { slots().apply(slot); }
TARVO_EXPORT(_tarvo_layout_attach) void tarvo_layout_attach(int32_t parent, int32_t child, int32_t index) {
  slots().attach(parent, child, index);
}
TARVO_EXPORT(_tarvo_layout_detach) void tarvo_layout_detach(int32_t parent, int32_t child) {
  slots().detach(parent, child);
}
TARVO_EXPORT(_tarvo_layout_owner) int32_t tarvo_layout_owner(int32_t slot) { return slots().owner(slot); }
TARVO_EXPORT(_tarvo_layout_child_count) int32_t tarvo_layout_child_count(int32_t slot) {
  return slots().childCount(slot);
}
TARVO_EXPORT(_tarvo_layout_force) void tarvo_layout_force(int32_t slot) { slots().force(slot); }
TARVO_EXPORT(_tarvo_layout_force_subtree) void tarvo_layout_force_subtree(int32_t slot) { slots().forceSubtree(slot); }
TARVO_EXPORT(_tarvo_layout_computed) float* tarvo_layout_computed(int32_t slot) { return slots().computed(slot); }
TARVO_EXPORT(_tarvo_layout_dirty) int32_t tarvo_layout_dirty(int32_t slot) { return slots().dirty(slot); }
TARVO_EXPORT(_tarvo_layout_mark_dirty) void tarvo_layout_mark_dirty(int32_t slot) { slots().markDirty(slot); }
TARVO_EXPORT(_tarvo_layout_seen) void tarvo_layout_seen(int32_t slot) { slots().seen(slot); }

TARVO_EXPORT(_tarvo_layout_calculate)
void tarvo_layout_calculate(int32_t root, float width, float height, int32_t direction) {
  readback().calculate(root, width, height, direction);
}
// Returns the number of records, which is the length to use with the records pointer. It must not
// be called while a readback is held; take that one first.
TARVO_EXPORT(_tarvo_layout_readback) int32_t tarvo_layout_readback(int32_t root) { return readback().readback(root); }
// Each record is 20 bytes, so a count of 3 means 60 bytes. The next readback clears and refills
// the storage and may move it, so fetch the pointer again each time.
TARVO_EXPORT(_tarvo_layout_readback_records) tarvo::render::layout::ReadbackRecord* tarvo_layout_readback_records() {
  return readback().recordData();
}
// Hands over a readback held by the frame pass and returns its record count, or -1 when nothing is
// held or the root differs.
TARVO_EXPORT(_tarvo_layout_readback_take) int32_t tarvo_layout_readback_take(int32_t root) {
  return readback().take(root);
}
// Returns three doubles: frames applied and the two advanced counters. The caller must store the
// counters and pass them in next time.
TARVO_EXPORT(_tarvo_layout_commit)
double* tarvo_layout_commit(double sizeClassCounter, double geometryCounter, double threshold) {
  return readback().commit(sizeClassCounter, geometryCounter, threshold);
}

}  // extern "C"

namespace tarvo::render::layout {

// The frame driver's per-surface layout pass; true when the surface needs nothing more from
// the script this frame.
bool frameLayoutPass(int surfaceIndex) {
  RenderModule& module = renderModule();
  LayoutState& layout = module.layout;
  // The braces follow the member order of LayoutPassContext. Imports and animation are
  // dereferenced here, so both must be set before the first pass.
  return layout.pass.run({layout.slots, layout.readback, module.scene, module.frame, *module.imports,
                          module.layoutPassDamage, *layout.animation},
                         surfaceIndex);
}

}  // namespace tarvo::render::layout
