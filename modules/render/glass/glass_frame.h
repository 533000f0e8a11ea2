// Per-frame glass state of the surface being painted: its key, device scale and time, the
// backdrop snapshots already taken this frame (shared by later glass operations), the effect
// fills and glass regions the paint walk and renderer publish, and the transient probe and
// capture entries; plus the frame calls that open each frame.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "gfx/geometry.h"
#include "gfx/image.h"
#include "gfx/runtime_effect.h"
#include "glass/glass_programs.h"

namespace tarvo::render::glass {

// The surface a frame paints into, as far as its backdrop snapshots need it.
class SnapshotSurface {
 public:
  virtual ~SnapshotSurface() = default;
  virtual int width() const = 0;
  virtual int height() const = 0;
  // The content generation: changes whenever the surface is drawn to.
  virtual std::uint32_t generation() const = 0;
  // A copy of an area inside the bounds; null when it cannot be made.
  virtual gfx::Ref<gfx::Image> snapshot(const gfx::IRect& area) = 0;
  // The tenant's source rectangle drawn (linear, no mipmaps, fast constraint) into a cleared
  // scratch surface of width × height like this one, and that surface's snapshot; null when no
  // scratch surface can be had.
  virtual gfx::Ref<gfx::Image> tenantSnapshot(const gfx::Image& tenant, const gfx::Rect& source, int width,
                                              int height) = 0;
};

// An entry of the frame's effect-fill table (the ink effect map): an image, a runtime shader
// effect taking that image as its one child, and the effect's fifteen uniform floats.
// A glass program's second object as the effect its effect fills draw with: scripts hand the
// refraction operation a runtime effect there; none, or an object of another kind, leaves the
// fill without an effect (it draws nothing).
inline gfx::Ref<gfx::RuntimeEffect> effectFillEffect(const gfx::Ref<gfx::RefCounted>& second) {
  return gfx::Ref<gfx::RuntimeEffect>::retain(second ? second->asRuntimeEffect() : nullptr);
}

struct EffectFillEntry {
  gfx::Ref<gfx::Image> image;
  gfx::Ref<gfx::RuntimeEffect> effect;
  std::array<float, 15> floats{};
};

// The entry's shader: its effect over the image (clamped on both axes, sampled linearly, no
// local matrix) with uniforms 2 and 3 replaced by (a, b) — the ink's centre, or an effect fill's
// width and height. None without an image or an effect, or when the effect takes another block.
gfx::Ref<gfx::Shader> effectFillShader(const EffectFillEntry& entry, double a, double b);

struct GlassRegion {
  double left = 0, top = 0, right = 0, bottom = 0;  // points
  std::uint8_t flag = 0;
};

struct GlassFrameRecord {
  double surfaceKey = 0;
  double frameValue = 0;
  DoubleMap<EffectFillEntry> effectFills;
  std::vector<GlassRegion> regions;
  std::uint8_t moved = 0;
};

struct GlassSnapshot {
  std::int32_t x = 0, y = 0, width = 0, height = 0;
  const gfx::Image* tenant = nullptr;  // a key only
  double tenantScale = 1.0;
  std::uint32_t generation = 0;
  std::int32_t words[2] = {-1, -1};
  double explicitKey = 0;
  gfx::Ref<gfx::Image> image;
};

struct MaterialProbeRecord {
  gfx::Ref<gfx::RefCounted> first, second;
  std::array<float, 20> floats{};
};

struct LastCapture {
  gfx::Ref<gfx::Image> image;
  std::string key;
  std::uint32_t generation = 0;
  double scale = 0;
};

class GlassFrameState {
 public:
  explicit GlassFrameState(GlassProgramStore& programs) : programs_(programs) {}

  // The frame driver's calls, in this order, before the paint walk.
  void programFrame(std::uint32_t surface, double key, double scale, double value);
  void frame(double key, double value);

  // The backdrop of a device-pixel region for glass operation op, shared within the frame;
  // retained for the caller, or null.
  gfx::Ref<gfx::Image> frameSnapshot(SnapshotSurface* surface, std::int32_t x, std::int32_t y, std::int32_t width,
                                     std::int32_t height, const GlassOp& op);

  // The effect-fill value that _tarvo_glass_program_appearance(0, key) reads: the last float, -1 when absent.
  double effectFillAppearance(double key) const;

  // Releases the snapshot list, the probe images and records (drop all, blur dispose).
  void clearTransient();

  GlassFrameRecord record;
  // Program-side frame state.
  std::uint32_t surface = 0;  // not retained
  double surfaceKey = 0;
  double deviceScale = 0;
  double frameValue = 0;
  std::vector<GlassSnapshot> snapshots;
  DoubleMap<gfx::Ref<gfx::Image>> probeImages;
  std::vector<MaterialProbeRecord> probeRecords;
  LastCapture lastCapture;

 private:
  GlassProgramStore& programs_;
};

// One snapshot of a region without sharing: 0 for no surface or an empty region; with a
// tenant image the region is read from the tenant at its scale.
gfx::Ref<gfx::Image> regionSnapshot(SnapshotSurface* surface, std::int32_t x, std::int32_t y, std::int32_t width,
                                    std::int32_t height, const gfx::Image* tenant, double scale);

}  // namespace tarvo::render::glass
