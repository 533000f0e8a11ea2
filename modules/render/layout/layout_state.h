// Everything layout keeps for one module instance: the slot table, the readback and commit,
// the frame layout pass, classic transitions, zoom overlays, scroll indicators and decorations.
#pragma once

#include "layout/classic_layout.h"
#include "layout/frame_layout_pass.h"
#include "layout/layout_readback.h"
#include "layout/layout_services.h"
#include "layout/layout_slots.h"
#include "layout/node_decorations.h"
#include "layout/scroll_indicators.h"
#include "layout/zoom_overlays.h"

namespace tarvo::render::layout {

struct LayoutState {
  LayoutState(scene::ScriptImports*& imports, scene::SceneArrays& scene, scene::ChangeStamps& stamps)
      : slots(imports), readback(slots, scene, stamps) {}

  LayoutSlots slots;
  LayoutReadback readback;
  FrameLayoutPass pass;
  ClassicLayouts classic;
  ZoomOverlays zoomOverlays;
  ScrollIndicators indicators;
  NodeDecorations decorations;
  // Until the animation graph is wired in.
  NoLayoutAnimation noAnimation;
  LayoutAnimation* animation = &noAnimation;
};

// The frame driver's per-surface layout pass on the instance's state (module build only).
bool frameLayoutPass(int surfaceIndex);

}  // namespace tarvo::render::layout
