// Everything one instance of the rendering module keeps between calls.
#pragma once

#include <cstdint>

#include "anim/anim_runtime.h"
#include "anim/glass_anim_params.h"
#include "anim/module_anim_scene.h"
#include "gfx/raster_backend.h"
#include "glass/address_handles.h"
#include "glass/glass_records.h"
#include "glass/glass_state.h"
#include "layout/accumulator_layout_damage.h"
#include "layout/layout_state.h"
#include "layout/shadow_lists.h"
#include "scene/change_stamps.h"
#include "scene/damage/damage_outsets.h"
#include "scene/damage/damage_registry.h"
#include "scene/damage/damage_scope.h"
#include "scene/hosts/flatten_bounds.h"
#include "scene/hosts/flatten_stage.h"
#include "scene/frame/frame_tables.h"
#include "scene/damage/layout_damage.h"
#include "scene/extents/paint_extent.h"
#include "scene/damage/raster_candidates.h"
#include "scene/shared_values.h"
#include "scene/scene_arrays.h"
#include "scene/damage/scene_services.h"
#include "scene/script_imports.h"

namespace tarvo::render {

struct RenderModule {
  RenderModule() { layout.animation = &animation; }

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
  // Out block of _tarvo_scene_bounds: class, left, top, right, bottom.
  double boundsOut[5] = {};
  scene::DamageRegistry damage;
  scene::LayoutDamage layoutDamage;
  scene::DamageOutsets damageOutsets;
  scene::RasterCandidates rasterCandidates;
  scene::FlattenStageBuffer flattenStage;
  scene::FlattenBounds flattenBounds;
  // Per-node shadow lists; mask filters come as the addresses of the script's objects.
  layout::ShadowLists shadows{scene, stamps, [](std::uint32_t handle) {
                                return gfx::Ref<gfx::MaskFilter>::retain(
                                    reinterpret_cast<gfx::MaskFilter*>(static_cast<std::uintptr_t>(handle)));
                              }};

  // Declared after every part they read. The damage services only keep the extent sources'
  // address, which is all they take before those are constructed.
  scene::SceneDamageServices damageServices{parts(), extentSources};
  scene::SceneExtentSources extentSources{parts(), damageServices};

  scene::ExtentContext extentContext() const { return damageServices.extentContext(); }
  scene::DamageScope damageScope() const { return extentSources.damageScope(); }
  // The frame layout pass's damage: the accumulators and layout damage above.
  layout::AccumulatorLayoutDamage layoutPassDamage{damage, layoutDamage, [this] { return damageScope(); }};

  // The animation graph over the scene, glass records and layout slots above; layout reads its
  // programs and entries.
  anim::ModuleAnimScene animScene{
      scene, stamps, damageServices, {glassRecords, glassOverrides, glassRectUsed}, layout.slots};
  anim::AnimRuntime animation{anim::moduleMotionMath(), glassOverrides, animScene};

  // Glass programs, frame state, backdrop cache and effect library; handles are module addresses.
  glass::AddressHandles glassHandles;
  glass::RegistryCompiler glassCompiler;
  glass::GlassState glass{glassHandles, glassCompiler};

 private:
  scene::SceneParts parts() {
    return {scene,         stamps,        imports, frame, extents, {glassRecords, glassOverrides, glassRectUsed},
            damageOutsets, layout.classic};
  }
};

// The instance's state (module build only): lives as long as the instance.
RenderModule& renderModule();

// The drawing layer's view of the native rasteriser, the gfx_* imports (module build only):
// surfaces made through it draw natively into this instance's own device.
gfx::RasterBackend& rasterBackend();

// The module-wide text-mask flag (`_tarvoSetIosTextMask`): every surface made after it is set
// takes the text-mask surface property set (glyph masks as rasterised), else the default set
// (text gamma 1.4); existing surfaces keep the set they were made with. Starts false.
void setIosTextMask(bool on);
bool iosTextMask();

}  // namespace tarvo::render
