// Everything one instance of the rendering module keeps between calls.
#pragma once

#include "scene/change_stamps.h"
#include "scene/frame_tables.h"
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
  // Out block of _tarvo_scene_bounds: class, left, top, right, bottom.
  double boundsOut[5] = {};
};

// The instance's state (module build only): lives as long as the instance.
RenderModule& renderModule();

}  // namespace tarvo::render
