// The material box of node paint: a snapshot of what the surface holds behind the node,
// blurred (large blurs through a downsample surface kept between frames) and drawn through
// the material's runtime effect, clipped to the node's (rounded) rectangle.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <vector>

#include "gfx/runtime_effect.h"
#include "gfx/surface.h"
#include "scene/damage/damage_registry.h"
#include "scene/paint/node_filters.h"
#include "scene/paint/node_paint_services.h"
#include "scene/walk/paint_walk_state.h"

namespace tarvo::render::scene {

namespace material_flag {
constexpr std::uint32_t kMirrorTiling = 0x1;
constexpr std::uint32_t kNoBlurOutset = 0x2;
constexpr std::uint32_t kColorMatrix = 0x4;
}  // namespace material_flag

constexpr int kMaterialUniforms = 11;

// The per-slot material record. Node paint writes the last five fields.
struct MaterialRecord {
  gfx::Ref<gfx::RuntimeEffect> effect;  // its uniforms are 44 bytes, one child
  double intensity = 0;                 // percent
  std::uint32_t flags = 0;
  double inset = 0;
  double cornerRadius = 0;
  // Per appearance (even appearance values take the first).
  std::array<double, 2> blurRadius{};
  std::array<std::array<float, kMaterialUniforms>, 2> uniforms{};
  std::array<float, 20> colorMatrix{};
  std::int32_t cachedFilterKey = -1;
  gfx::Ref<gfx::ImageFilter> cachedFilter;
  bool seen = false;
  double lastOpacity = 1.0;
  std::array<float, 9> lastMatrix{};
};

// One record per slot, grown to the highest slot set.
class MaterialTable {
 public:
  // Null beyond the table and for a negative slot.
  MaterialRecord* record(std::int32_t slot) {
    return slot >= 0 && static_cast<std::size_t>(slot) < records_.size() ? &records_[static_cast<std::size_t>(slot)]
                                                                         : nullptr;
  }
  MaterialRecord& grow(std::int32_t slot);

 private:
  std::vector<MaterialRecord> records_;
};

// Surfaces a blurred backdrop is drawn into at reduced cost, by source surface and size (both
// multiples of 128). At most two remain after an insertion (the least recently used goes).
class DownsampleSurfaces {
 public:
  struct Entry {
    gfx::Ref<gfx::Surface> source;
    gfx::Ref<gfx::Surface> cache;
    std::int32_t width = 0, height = 0;
    std::uint64_t stamp = 0;
  };
  // The cache surface for a backdrop of width × height drawn from source (created like it on
  // a miss); every lookup renews the entry's stamp. None when no surface can be made.
  gfx::Surface* surface(gfx::Surface& source, std::int32_t width, std::int32_t height);
  const std::vector<Entry>& entries() const { return entries_; }
  // Forgets every entry drawn from source, keeping the order of the rest.
  void dispose(const gfx::Surface* source) {
    std::erase_if(entries_, [source](const Entry& e) { return e.source.get() == source; });
  }

 private:
  std::vector<Entry> entries_;
  std::uint64_t clock_ = 0;
};

// The material's uniforms at an intensity: floats 4, 6 and 10 scaled by it and float 5 moved
// towards 1 as it falls.
std::array<float, kMaterialUniforms> materialUniforms(const std::array<float, kMaterialUniforms>& set,
                                                      double intensity);

// The backdrop rectangle in device pixels for a node rectangle under a canvas scale and
// translation (sx, tx, sy, ty), before it meets the surface bounds; none when it is empty
// (or a value is NaN). reach = ceil(3 sigma).
struct MaterialBackdrop {
  double left = 0, top = 0, right = 0, bottom = 0;
  double reach = 0;
};
std::optional<MaterialBackdrop> materialBackdropRect(const MaterialRecord& record, const NodePaintRect& rect,
                                                     double sigma, double sx, double tx, double sy, double ty,
                                                     double surfaceWidth, double surfaceHeight);

// What the material box needs of the module besides the walk.
struct MaterialServices {
  MaterialTable& table;
  BlurFilterCache& blurs;
  DownsampleSurfaces& downsample;
  DamageRegistry* damage = nullptr;
  // Native subtree stamping of the node.
  std::function<void(std::int32_t)> stamp;
  // Set when a material is met in a time-driven walk.
  std::uint8_t* seenInTimeDrivenWalk = nullptr;
};

constexpr std::int32_t kWalkNoMaterials = 0x40000;
constexpr std::int32_t kWalkMaterialTimeDriven = 0x8000;
constexpr std::int32_t kWalkMaterialDownsample = 0x8000;

// Paints the node's material box (paint flag 0x20000000). The canvas's save count is unchanged.
void paintMaterialBox(MaterialServices& services, WalkState& state, std::int32_t slot, const NodePaintRect& rect,
                      double opacity);

// The glass call's argument block (doubles unless stated; the slot is a 32-bit integer at +0).
constexpr int kGlassBlockBytes = 184;
struct GlassCall {
  std::int32_t slot = -1;
  double frameTimeA = 0, frameTimeB = 0;
  double stamp = 0;
  double identity = 0;
  double deviceScale = 1;
  double appearance = 0;
  double opacity = 1;
  double walkBit0 = 0;
  double mode = 0;
  double width = 0, height = 0;
  std::array<double, 9> matrix{};
  double x = 0, y = 0;
};
// The block as the glass renderer reads it (little-endian, the layout above).
std::array<std::uint8_t, kGlassBlockBytes> glassArgumentBlock(const GlassCall& call);

// The glass renderer: paints a node's glass programs; true when it painted the node's
// background. Until the renderer is built the module answers false (nothing drawn).
class GlassRenderer {
 public:
  virtual ~GlassRenderer() = default;
  virtual bool render(gfx::Canvas& canvas, std::int32_t slot, const std::array<std::uint8_t, kGlassBlockBytes>& block,
                      std::int32_t walkBit9) = 0;
};

}  // namespace tarvo::render::scene
