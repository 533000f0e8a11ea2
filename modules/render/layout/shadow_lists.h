// Per-node shadow lists: scripts write up to 16 shadow records into a fixed input block and
// commit them for a node. The module keeps the lists; the leaf-shadow step (leaf_shadows.h)
// paints them for node paint.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <vector>

#include "gfx/effects.h"
#include "scene/change_stamps.h"
#include "scene/scene_arrays.h"

namespace tarvo::render::layout {

constexpr int kShadowRecords = 16;
constexpr int kShadowRecordDoubles = 21;

namespace shadow_kind {
constexpr std::int32_t kOuter = 0, kOuterAfterGlass = 1, kInset = 2, kLayer = 3, kElevation = 4;
}

// When node paint asks: before the fill, after the border, after the fill of a glass-backed node.
namespace shadow_phase {
constexpr std::int32_t kBeforeFill = 1, kAfterBorder = 2, kAfterGlassFill = 5;
}

struct BoxShadowRecord {
  std::int32_t kind = 0;
  float red = 0, green = 0, blue = 0, alpha = 0;
  gfx::Ref<gfx::MaskFilter> maskFilter;  // none for layer and elevation shadows
  double parameter = 0;                  // layer: sigma in device pixels; elevation: the elevation
  std::uint8_t antiAlias = 0, clipOut = 0, plainRoundedRect = 0, followAlpha = 0;
  std::uint8_t collapseSkip = 0;
  double offsetX = 0, offsetY = 0, spread = 0;  // elevation: light x, light height, light radius
  std::array<double, 4> further{};              // the first is the inset blur radius
  double smoothing = 0;
  std::int32_t cornerStyle = 0;
  std::int32_t reserved = 0;
  double layerScale = 0;
  double motionFactor = 1;
};

// The last box a node's layer shadow was drawn for, and until when it counts as moving.
struct LayerShadowMotion {
  std::int32_t identity = -1;
  double width = 0, height = 0;
  std::array<double, 4> radii{};
  double sigma = 0;
  double until = 0;
};

class ShadowLists {
 public:
  // Turns a script's mask filter handle (an object address) into the object, with a reference.
  using MaskFilterLookup = std::function<gfx::Ref<gfx::MaskFilter>(std::uint32_t handle)>;

  ShadowLists(const scene::SceneArrays& scene, scene::ChangeStamps& stamps, MaskFilterLookup lookup)
      : scene_(scene), stamps_(stamps), lookup_(std::move(lookup)) {}

  // The input block: 16 records of 21 doubles (fixed address).
  double* inputBlock() { return input_.data(); }
  // Replaces the slot's list with the first count input records; a count above 16 or below 0
  // and a negative slot change nothing.
  void set(std::int32_t slot, std::int32_t count);

  const std::vector<BoxShadowRecord>* list(std::int32_t slot) const {
    return slot >= 0 && static_cast<std::size_t>(slot) < lists_.size() ? &lists_[static_cast<std::size_t>(slot)]
                                                                       : nullptr;
  }
  // The slot's list for the leaf-shadow step, which keeps motion factors in it; none when the
  // slot never had one.
  std::vector<BoxShadowRecord>* mutableList(std::int32_t slot) {
    return slot >= 0 && static_cast<std::size_t>(slot) < lists_.size() ? &lists_[static_cast<std::size_t>(slot)]
                                                                       : nullptr;
  }
  // The slot's motion entry, grown on demand.
  LayerShadowMotion& motion(std::int32_t slot) {
    if (static_cast<std::size_t>(slot) >= motion_.size()) motion_.resize(static_cast<std::size_t>(slot) + 1);
    return motion_[static_cast<std::size_t>(slot)];
  }

  const scene::SceneArrays& scene() const { return scene_; }
  scene::ChangeStamps& stamps() { return stamps_; }

 private:
  const scene::SceneArrays& scene_;
  scene::ChangeStamps& stamps_;
  MaskFilterLookup lookup_;
  std::array<double, kShadowRecords * kShadowRecordDoubles> input_{};
  std::vector<std::vector<BoxShadowRecord>> lists_;
  std::vector<LayerShadowMotion> motion_;
};

}  // namespace tarvo::render::layout
