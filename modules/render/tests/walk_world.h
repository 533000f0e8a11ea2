// A small scene and the paint walk over it, with the walk services a test gives: the members
// every walk-level test otherwise declares one by one, in the order they must be built.
#pragma once

#include <cstdint>

#include "layout/classic_layout.h"
#include "recording_imports.h"
#include "scene/walk/paint_walk.h"
#include "scene_fixture.h"

namespace tarvo::render::testing {

template <typename Services>
struct WalkWorld {
  explicit WalkWorld(std::int32_t slots) : fixture(slots) {}

  SceneFixture fixture;
  scene::SceneArrays scene = fixture.arrays();
  scene::ChangeStamps stamps;
  RecordingImports imports;
  scene::FrameTables frameTables;
  layout::ClassicLayouts classic;
  scene::ChildOrderCache order;
  scene::WalkBoundsCache bounds;
  scene::WalkGlobals globals;
  Services services;
  double extentClock = 0;
  scene::PaintWalkContext context{scene, stamps, imports, frameTables, classic,
                                  order, bounds, globals, services,    extentClock};
  scene::PaintWalk walk{context};
};

}  // namespace tarvo::render::testing
