// Everything one instance of the rendering module keeps between calls.
#pragma once

#include "scene/change_stamps.h"
#include "scene/damage_outsets.h"
#include "scene/damage_registry.h"
#include "scene/damage_scope.h"
#include "scene/damage_services.h"
#include "scene/flatten_bounds.h"
#include "scene/flatten_stage.h"
#include "scene/frame_tables.h"
#include "scene/layout_damage.h"
#include "scene/raster_candidates.h"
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
  scene::DamageRegistry damage;
  scene::LayoutDamage layoutDamage;
  scene::DamageOutsets damageOutsets;
  scene::RasterCandidates rasterCandidates;
  scene::FlattenStageBuffer flattenStage;
  scene::FlattenBounds flattenBounds;
  // Until the parts that own glass records, hosts, leaves and paint extents are wired in.
  scene::SceneOnlyDamageServices sceneOnlyDamage;
  scene::DamageServices* damageServices = &sceneOnlyDamage;
  scene::DamageScope damageScope() { return {scene, frame, *imports, *damageServices}; }
};

// The instance's state (module build only): lives as long as the instance.
RenderModule& renderModule();

}  // namespace tarvo::render
