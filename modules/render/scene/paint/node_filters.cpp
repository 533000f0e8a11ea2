/*
 * Builds blur filters and filter chains for node paint. A blur request first becomes a plan whose
 * key packs the rounded sigma with two option bits. The cache looks that key up and builds the
 * filter on a miss, so nearby sigmas share one filter. A filter leaf's operations are instead
 * folded into one chain stored on the leaf itself, with the fixed colour filter passed in by the
 * caller.
 */
#include "scene/paint/node_filters.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "gfx/color_filters.h"
#include "gfx/image_filters.h"
#include "gfx/runtime_effect.h"

namespace tarvo::render::scene {

std::optional<BlurFilterPlan> blurFilterPlan(std::int32_t tile, std::int32_t downsample, double sigma) {
  if (!(sigma > 0)) return std::nullopt;
  const double rounded = std::floor(sigma + 0.5);
  // A sigma beyond the 32-bit range keys as -4 in the shifted part.
  const bool inRange = rounded <= static_cast<double>(std::numeric_limits<std::int32_t>::max());
  // The shift leaves the two low bits free for tile and downsample: tile 1, downsample 0 and sigma
  // 7.6 round to 8 and give key 33.
  const std::uint32_t shifted =
      inRange ? static_cast<std::uint32_t>(static_cast<std::int32_t>(rounded)) << 2 : static_cast<std::uint32_t>(-4);
  BlurFilterPlan plan;
  plan.key = static_cast<std::int32_t>(static_cast<std::uint32_t>(tile & 1) |
                                       static_cast<std::uint32_t>(downsample & 1) << 1 | shifted);
  // A sigma below 0.5 rounds to 0, so the floor keeps the blur's sigma positive.
  plan.sigma = std::max(rounded, 0.01);
  if (plan.sigma >= (downsample != 0 ? 3.0 : 6.0)) plan.scale = downsample != 0 ? 1.0 / 8 : 1.0 / 4;
  return plan;
}

gfx::Ref<gfx::ImageFilter> BlurFilterCache::filter(std::int32_t tile, std::int32_t downsample, double sigma) {
  const std::optional<BlurFilterPlan> plan = blurFilterPlan(tile, downsample, sigma);
  if (!plan) return nullptr;
  if (const auto found = filters_.find(plan->key); found != filters_.end()) return found->second;
  const gfx::TileMode mode = tile != 0 ? gfx::TileMode::kMirror : gfx::TileMode::kClamp;
  gfx::Ref<gfx::ImageFilter> built;
  if (plan->scale != 1) {
    const float down = static_cast<float>(plan->scale);
    // Sigma shrinks with the copy so the blur looks the same once enlarged: sigma 8 at scale 1/4
    // blurs with 2.
    const float blurSigma = static_cast<float>(plan->sigma * plan->scale);
    gfx::Ref<gfx::ImageFilter> small =
        gfx::ImageFilters::matrixTransform(gfx::Matrix::scale(down, down), gfx::SamplingOptions{});
    gfx::Ref<gfx::ImageFilter> blurred = gfx::ImageFilters::blur(blurSigma, blurSigma, mode, std::move(small));
    built = gfx::ImageFilters::matrixTransform(gfx::Matrix::scale(1 / down, 1 / down), gfx::SamplingOptions{},
                                               std::move(blurred));
  } else {
    const float s = static_cast<float>(plan->sigma);
    built = gfx::ImageFilters::blur(s, s, mode);
  }
  filters_[plan->key] = built;
  return built;
}

gfx::Ref<gfx::ColorFilter> fixedRuntimeColorFilter() {
  const gfx::RuntimeEffect::Result made = gfx::RuntimeEffect::makeForProgram(gfx::kEffectSvgSourceColor);
  if (!made.effect) return nullptr;
  return made.effect->makeColorFilter({}, {}, nullptr);
}

FilterLayer filterChain(FilterLeaf& leaf, double nodeBlurRadius, const gfx::Ref<gfx::ColorFilter>& fixedFilter) {
  // A leaf that ignores the node's radius keys on 0, so a changing radius does not discard its
  // chain.
  const double radius = leaf.usesNodeBlurRadius ? nodeBlurRadius : 0;
  FilterLayer layer;
  layer.unbounded = leaf.unbounded;
  double largest = 0;
  for (const FilterOperation& op : leaf.operations) {
    if (op.kind != 0) continue;
    const double sigma = op.value < 0 ? nodeBlurRadius : op.value;
    if (std::isfinite(sigma) && sigma > largest) largest = sigma;
  }
  // Worked out ahead of the cache test because a cached chain is returned with its reach too.
  layer.blurReach = 3 * largest;
  // A null chain is no hit; a leaf whose operations yield nothing is walked again on the next
  // call.
  if (leaf.cacheValid && leaf.cachedRadius == radius && leaf.cachedFilter) {
    layer.chain = leaf.cachedFilter;
    return layer;
  }
  gfx::Ref<gfx::ImageFilter> chain;
  for (const FilterOperation& op : leaf.operations) {
    if (op.kind == 0) {
      const double sigma = op.value < 0 ? nodeBlurRadius : op.value;
      if (!(std::isfinite(sigma) && sigma > 0)) continue;
      const float s = static_cast<float>(sigma);
      // The chain so far becomes the new filter's input, which makes list order the order of
      // application.
      chain = gfx::ImageFilters::blur(s, s, gfx::TileMode::kDecal, std::move(chain));
    } else if (op.kind == 2) {
      chain = gfx::ImageFilters::colorFilter(fixedFilter, std::move(chain));
    } else {
      chain = gfx::ImageFilters::colorFilter(gfx::MatrixColorFilter::make(op.matrix), std::move(chain));
    }
  }
  leaf.cachedRadius = radius;
  leaf.cacheValid = true;
  leaf.cachedFilter = chain;
  layer.chain = std::move(chain);
  return layer;
}

}  // namespace tarvo::render::scene
