// What the damage logic reads and calls while it runs: the scene arrays, the frame tables, the
// script's imports and the services of the parts that own the rest of the facts.
#pragma once

#include "scene/damage/damage_services.h"
#include "scene/frame/frame_tables.h"
#include "scene/scene_arrays.h"
#include "scene/script_imports.h"

namespace tarvo::render::scene {

// References, not copies: an import may install new scene arrays, and what follows must see them.
struct DamageScope {
  const SceneArrays& scene;
  FrameTables& frame;
  ScriptImports& imports;
  DamageServices& services;
};

}  // namespace tarvo::render::scene
