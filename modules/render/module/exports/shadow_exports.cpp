// Exports of the per-node shadow lists: the input block and the commit of a node's list.
#include <cstdint>

#include "module/render_module.h"

using tarvo::render::renderModule;

#define TARVO_EXPORT(name) __attribute__((export_name(#name)))

extern "C" {

TARVO_EXPORT(_tarvo_scene_shadow_input) double* tarvo_scene_shadow_input() {
  return renderModule().shadows.inputBlock();
}
TARVO_EXPORT(_tarvo_scene_set_shadows) void tarvo_scene_set_shadows(int32_t slot, int32_t count) {
  renderModule().shadows.set(slot, count);
}

}  // extern "C"
