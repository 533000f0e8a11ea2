// The glass script functions over the module's glass state. Surfaces and images named by
// number cross as their module addresses; effects and images go to the script with a reference
// of their own.
#include "module/effects/glass_bindings.h"

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "bind/bind.h"
#include "gfx/image.h"
#include "gfx/shaders.h"
#include "glass/blur_scratch.h"
#include "glass/glass_state.h"
#include "glass/surface_snapshots.h"
#include "glass/symbol_coverage.h"
#include "module/walk/module_leaves.h"
#include "module/render_module.h"

namespace tarvo::render {
namespace {

// Hands out a reference to the glass state held by the render module, so the bindings here work on
// the same effects, scratch, frame record and cache as other code that reaches it. Nothing is
// copied: a store made through one binding goes into the same cache that the lookups read.
glass::GlassState& state() { return renderModule().glass; }

// Turns a script number into a module address. The conversion takes no reference and checks no
// type, so T must match what the script really holds, and the object has to stay alive for the
// whole call. A converted handle of 0 becomes a null pointer, which the callers either test or
// pass on.
template <typename T>
T* objectAt(double handle) {
  return reinterpret_cast<T*>(static_cast<std::uintptr_t>(glass::handleFromDouble(handle)));
}

// "pe": the ink filter, made once into the slot ink drawing shares.
gfx::Ref<gfx::RuntimeEffect> inkEffect() { return state().effects.adaptiveInkFilter(); }
// "pf": the flag picks the dark or the light program.
gfx::Ref<gfx::RuntimeEffect> vibrancyEffect(bool dark) { return state().effects.legacyVibrancy(dark); }
// "p1f": kind goes to the effect library unchecked, so the range of valid kinds is decided there.
gfx::Ref<gfx::RuntimeEffect> materialEffect(std::int32_t kind) { return state().effects.materialEffect(kind); }
// "p19".
gfx::Ref<gfx::RuntimeEffect> coverageAccumulate() { return state().effects.coverageAccumulate(); }
// "p0": registered with the image functions although it returns an effect.
gfx::Ref<gfx::RuntimeEffect> falloffCorrection() { return state().effects.falloffCorrection(); }

// "pb": the effect fill of this frame's entry: its image as the effect's one child, and the
// uniform block of its first two floats, the size, then its floats 4 to 14.
gfx::Ref<gfx::Shader> effectFillShader(double id, double width, double height) {
  // The id is looked up in the current frame's record only, so an id without an entry there gives
  // the script null rather than an older fill.
  const auto& fills = state().frame.record.effectFills;
  const auto found = fills.find(id);
  if (found == fills.end()) return nullptr;
  // Points into the record's map and is used only within this call, which saves copying the entry.
  const glass::EffectFillEntry* entry = &found->second;
  if (!entry->image || !entry->effect) return nullptr;
  // Clamping on both axes makes samples beyond the image repeat its edge pixels.
  gfx::Ref<gfx::Shader> image = gfx::ImageShader::make(entry->image, gfx::TileMode::kClamp, gfx::TileMode::kClamp,
                                                       gfx::SamplingOptions::linear());
  if (!image) return nullptr;
  // The caller's size takes places 2 and 3, so the entry's own floats 2 and 3 are not used. For a
  // 400 by 300 fill the block reads f0, f1, 400, 300, f4 and on to f14. The places not listed here
  // start at zero until the loop fills them.
  float uniforms[15] = {entry->floats[0], entry->floats[1], float(width), float(height)};
  for (int i = 4; i < 15; ++i) uniforms[i] = entry->floats[i];
  // Fifteen 4-byte floats make a block of 60 bytes; the order above is the layout the program's
  // uniforms must have, so the two change together.
  std::vector<std::uint8_t> block(sizeof uniforms);
  std::memcpy(block.data(), uniforms, sizeof uniforms);
  // The message is dropped when the function returns; the script sees only the returned shader.
  std::string error;
  // The static_cast checks nothing at run time, so the record must hold a runtime effect here. The
  // block is moved into the shader and cannot be read afterwards.
  return static_cast<const gfx::RuntimeEffect*>(entry->effect.get())
      ->makeShader(std::move(block), {image}, nullptr, &error);
}

// "p1a": the symbol's layers come from the symbol input block.
gfx::Ref<gfx::Image> symbolCoverage(double mask, double copy, double first, double second, std::int32_t count,
                                    std::int32_t width, std::int32_t height, double scale, double offset,
                                    std::int32_t tx, std::int32_t ty) {
  glass::SymbolCoverageRequest request;
  request.count = count;
  request.width = width;
  request.height = height;
  request.tx = tx;
  request.ty = ty;
  // The four surfaces are borrowed as plain addresses, so the script has to keep them alive until
  // the call returns.
  request.mask = objectAt<gfx::Surface>(mask);
  request.copy = objectAt<gfx::Surface>(copy);
  request.first = objectAt<gfx::Surface>(first);
  request.second = objectAt<gfx::Surface>(second);
  request.scale = scale;
  request.offset = offset;
  // The input block is module memory and not an argument, so it has to be filled before the script
  // calls "p1a".
  return glass::symbolCoverage(state().symbolScopes, state().effects, request, symbolInput(),
                               [](std::uint32_t handle) -> const gfx::Path* {
                                 // Path handles in the block are 32-bit module addresses, widened
                                 // without a lookup; the paths are borrowed, and a stale handle
                                 // would not be noticed here.
                                 return reinterpret_cast<const gfx::Path*>(static_cast<std::uintptr_t>(handle));
                               });
}

// "p3" and "pc".
gfx::Ref<gfx::Image> blurPadded(double surface, double image, std::int32_t width, std::int32_t height,
                                std::int32_t left, std::int32_t top, std::int32_t right, std::int32_t bottom,
                                double sigma, double scale) {
  // The script passes surface and image first, the blur takes the sizes and insets first. The six
  // integers share one type, so a swapped pair would still compile.
  return glass::blurPadded(state().scratch, width, height, left, top, right, bottom, objectAt<gfx::Surface>(surface),
                           objectAt<gfx::Image>(image), sigma, scale);
}
// The variant without insets or a scale; it works with the same scratch as blurPadded.
gfx::Ref<gfx::Image> blurPlain(double surface, double image, std::int32_t width, std::int32_t height, double sigma) {
  return glass::blurPlain(state().scratch, width, height, objectAt<gfx::Surface>(surface), objectAt<gfx::Image>(image),
                          sigma);
}

// "pa": one region of the surface (or of the tenant image at its scale), unshared.
gfx::Ref<gfx::Image> regionSnapshot(double surface, std::int32_t x, std::int32_t y, std::int32_t width,
                                    std::int32_t height, double tenant, double scale) {
  gfx::Surface* target = objectAt<gfx::Surface>(surface);
  // The snapshot adapter below takes a reference, so a null surface has to be turned away before
  // it is dereferenced.
  if (target == nullptr) return nullptr;
  // The adapter lives on the stack for this call only; its address must not be kept beyond it.
  glass::DrawingSnapshotSurface snapshots(*target);
  return glass::regionSnapshot(&snapshots, x, y, width, height, objectAt<gfx::Image>(tenant), scale);
}

// The backdrop cache.
gfx::Ref<gfx::Image> backdropLookup(double surfaceKey, std::string key, std::string second, bool variant) {
  // The surface key stays a number in all the cache functions: here it only identifies a surface
  // and is never turned into an address, unlike the image handles of the store functions.
  return state().cache.lookup(key, second, variant ? 1 : 0, nullptr, surfaceKey);
}
gfx::Ref<gfx::Image> motionLookup(double surfaceKey, std::string key, std::string content, std::int32_t blur,
                                  bool keep) {
  return state().cache.motionLookup(key, content, blur, keep ? 1 : 0, surfaceKey);
}
void motionSet(double surfaceKey, std::string key, double image) {
  state().cache.motionSet(key, surfaceKey, objectAt<gfx::Image>(image));
}
// Takes image and scale before the rectangle, while the cache wants the rectangle first. A script
// should store with the same surface key, strings and variant that it later gives to
// backdropLookup.
bool backdropStore(double surfaceKey, std::string key, std::string second, double image, double scale, std::int32_t x,
                   std::int32_t y, std::int32_t width, std::int32_t height, bool content, bool variant) {
  return state().cache.store(key, second, x, y, width, height, surfaceKey, objectAt<gfx::Image>(image), scale,
                             content ? 1 : 0, variant ? 1 : 0, nullptr);
}
gfx::Ref<gfx::Image> compositeLookup(double surfaceKey, std::string key, std::string composite, std::int32_t width,
                                     std::int32_t height) {
  return state().cache.compositeLookup(key, composite, width, height, surfaceKey);
}
bool compositeStore(double surfaceKey, std::string key, std::string composite, double image) {
  return state().cache.compositeStore(key, composite, surfaceKey, objectAt<gfx::Image>(image));
}

}  // namespace

// The strings are the names scripts call by, and each signature is taken from the function itself,
// so reordering a function's parameters changes the script's call too.
void registerGlassEffectFunctions() {
  bind::function<&inkEffect>("pe");
  bind::function<&vibrancyEffect>("pf");
  bind::function<&effectFillShader>("pb");
  bind::function<&materialEffect>("p1f");
  bind::function<&coverageAccumulate>("p19");
}

// Follows the order listed in the header, which starts with the falloff program ahead of the
// functions that return or store images.
void registerGlassImageFunctions() {
  bind::function<&falloffCorrection>("p0");
  bind::function<&symbolCoverage>("p1a");
  bind::function<&blurPadded>("p3");
  bind::function<&regionSnapshot>("pa");
  bind::function<&blurPlain>("pc");
  bind::function<&backdropLookup>("p5");
  bind::function<&motionLookup>("p6");
  bind::function<&motionSet>("p9");
  bind::function<&backdropStore>("p8");
  bind::function<&compositeLookup>("p4");
  bind::function<&compositeStore>("p7");
}

}  // namespace tarvo::render
