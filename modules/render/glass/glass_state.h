// Everything the glass and material code keeps for one module instance: the program store,
// the per-frame state, the signature support, the backdrop cache and the effect library.
#pragma once

#include <cstdint>

#include "glass/backdrop_cache.h"
#include "glass/backdrop_signature.h"
#include "glass/blur_scratch.h"
#include "glass/effect_library.h"
#include "glass/glass_frame.h"
#include "glass/glass_programs.h"
#include "glass/level_pyramid.h"
#include "glass/surface_pool.h"
#include "glass/symbol_coverage.h"

namespace tarvo::render::glass {

struct GlassState {
  GlassState(const ObjectHandles& handles, EffectCompiler& compiler) : programs(handles), effects(compiler) {}

  // Frees every program and empties the tables and the frame's transient lists.
  void dropAll() {
    programs.dropAll();
    frame.clearTransient();
  }
  // The cache's limits also bound the surface pool (maxContexts × maxEntries surfaces of
  // maxBytes in all, trimmed to them at once) and the material motion map (as many slots).
  void configureCache(const BackdropLimits& limits) {
    cache.configure(limits);
    const std::int64_t slots = static_cast<std::int64_t>(limits.maxContexts) * limits.maxEntries;
    pool.configure(slots, limits.maxBytes);
    materialMotionCapacity = static_cast<std::uint32_t>(slots);
  }
  // Removes the surface's tenant and its cache context.
  void disposeCache(double key) {
    programs.removeTenant(key);
    cache.dispose(key);
  }
  // The appearance export: which != 0 reads the appearance table, 0 the frame's effect fills.
  double appearance(std::int32_t which, double key) const {
    return which != 0 ? programs.appearance(key) : frame.effectFillAppearance(key);
  }

  GlassProgramStore programs;
  GlassFrameState frame{programs};
  BackdropSignatures signatures;
  BackdropCache cache;
  SurfacePool pool;
  EffectLibrary effects;
  std::uint32_t materialMotionCapacity = 0;

  // Blurred backdrops: scratch surfaces, the variable blur, and what a surface's disposal or a
  // clear forgets (blur_exports.cpp).
  ScratchSurfaces scratch;
  VariableBlur variableBlur;
  SymbolCoverageScopes symbolScopes;
  // Forgets everything kept for the surface s names (and the frame's snapshots when it is
  // the frame's surface).
  void disposeBlur(std::uint32_t s, const gfx::Surface* surface) {
    if (s != 0 && s == frame.surface) {
      frame.surface = 0;
      frame.clearTransient();
    }
    scratch.dispose(surface, s);
    pool.dispose(surface);
  }
  void clearBlur() {
    scratch.clear();
    pool.clear();
  }
};

}  // namespace tarvo::render::glass
