// Image filters of node paint: the module-wide blur filter cache (large blurs run on a
// downsampled copy) and the filter layer's chain, built from the node's filter leaf and kept
// on it until its inputs change.
#pragma once

#include <cstdint>
#include <unordered_map>

#include "gfx/effects.h"
#include "scene/paint/node_paint_services.h"
#include "scene/scene_leaves.h"

namespace tarvo::render::scene {

// How a blur of the cache is built: its key, the blur sigma (the rounded sigma, at least
// 0.01) and the scale it runs at (1, or 1/4 or 1/8 on a downsampled copy).
struct BlurFilterPlan {
  std::int32_t key = 0;
  double sigma = 0;
  double scale = 1;
};

// Sigma at or below 0 (and NaN) has no plan. tile and downsample are bits (0 or 1).
std::optional<BlurFilterPlan> blurFilterPlan(std::int32_t tile, std::int32_t downsample, double sigma);

class BlurFilterCache {
 public:
  // A blur with mirror (tile 1) or clamp (tile 0) edges; none for sigma at or below 0.
  gfx::Ref<gfx::ImageFilter> filter(std::int32_t tile, std::int32_t downsample, double sigma);
  std::size_t size() const { return filters_.size(); }

 private:
  std::unordered_map<std::int32_t, gfx::Ref<gfx::ImageFilter>> filters_;
};

// The filter layer's chain for a node whose blur radius is nodeBlurRadius: the cached chain
// when the leaf's cache holds one for this radius, else built in list order and cached.
// fixedFilter is the module's fixed runtime colour filter used by operations of kind 2.
FilterLayer filterChain(FilterLeaf& leaf, double nodeBlurRadius, const gfx::Ref<gfx::ColorFilter>& fixedFilter);

// The module's fixed runtime colour filter (each channel rounded to a whole 8-bit level).
gfx::Ref<gfx::ColorFilter> fixedRuntimeColorFilter();

}  // namespace tarvo::render::scene
