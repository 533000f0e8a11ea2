// Everything one instance of the rendering module keeps between calls.
#pragma once

#include <cstdint>

#include "anim/glass_anim_params.h"
#include "glass/glass_records.h"
#include "layout/layout_state.h"
#include "scene/change_stamps.h"
#include "scene/extent_sources.h"
#include "scene/frame_tables.h"
#include "scene/paint_extent.h"
#include "scene/shared_values.h"
#include "scene/scene_arrays.h"
#include "scene/script_imports.h"

namespace tarvo::render {

struct RenderModule {
  scene::SceneArrays scene;
  scene::ChangeStamps stamps;
  scene::FrameTables frame;
  scene::SharedValues shared;
  scene::ScriptImports* imports = nullptr;
  scene::PaintExtents extents;
  glass::GlassRecords glassRecords;
  anim::GlassAnimParams glassOverrides;
  std::uint8_t glassRectUsed = 0;
  layout::LayoutState layout{imports, scene, stamps};
  // Native retention, classic layout records and damage outset records register here once
  // their parts of the module exist.
  scene::NoExtentSources noExtentSources;
  const scene::ExtentSources* extentSources = &noExtentSources;
  // Out block of _tarvo_scene_bounds: class, left, top, right, bottom.
  double boundsOut[5] = {};

  scene::ExtentContext extentContext() {
    return {scene, stamps, *imports, {glassRecords, glassOverrides, glassRectUsed}, *extentSources};
  }
};

// The instance's state (module build only): lives as long as the instance.
RenderModule& renderModule();

}  // namespace tarvo::render
