#pragma once

// One band's renderer: its state, and the draws it runs over its rows. The class's members
// live in band_ops.cpp, band_layers.cpp, band_clips.cpp, band_draws.cpp, band_masks.cpp,
// band_meshes.cpp and band_blits.cpp. Internal to the executor's files in this folder.

#include "band_state.h"
#include "blend.h"
#include "command_decoder.h"
#include "continuous_fill.h"
#include "coverage.h"
#include "coverage_rows.h"
#include "draw_bounds.h"
#include "draw_sources.h"
#include "frame_coverage_memo.h"
#include "frame_shaded_memo.h"
#include "shared_work.h"
#include "surface.h"
#include "worker_pool.h"

#include <algorithm>
#include <cstring>
#include <optional>
#include <utility>
#include <vector>

namespace tarvo::raster::detail {

// Runs a buffer over one band of the surface, a stretch of ops at a time: the executor
// stops every band where work that reads across bands (a filter, a blurred mask) has to
// run once over everything the bands drew.
class BandRenderer {
 public:
  BandRenderer(const DecodedBuffer& buffer, Surface& surface, const IRect& band, BandRows rows, SharedWork& shared,
               WorkerPool* pool);
  void useRasterizer(CoverageRasterizer& coverage) { coverage_ = &coverage; }
  const State& current() const { return stack_.back(); }
  // Ops from..to-1, none of which needs the other bands.
  void runOps(size_t from, size_t to);
  // The pixels a program-shaded draw (op index) can shade in this band: its device bounds
  // within the clip's.
  IRect shadedArea(size_t index) const;
  // The context the draw's shader has here, as the draw makes it (the same in every band).
  std::optional<ShaderContext> shaderContext(size_t index) const;
  // What that context's colours over area are made from; none without a shader.
  std::optional<ShadedInputs> shadedInputs(size_t index, const IRect& area) const;
  // A draw with an image filter, first half: drawn plainly into an implicit layer (one for
  // all bands) bounded by the draw's own pixels, with no margin, as Skia sizes it: a
  // filter that repeats its input's edges (a transform's sampling) repeats the draw's edge.
  void beginFilteredDraw(size_t index);
  // Closes the innermost save or layer (a filtered one composites its shared result).
  void restoreOne() {
    if (stack_.size() > 1) restore();
  }
  // What a backdrop reads: the pixels under the current layer (this band's rows of
  // them), the extent they have over all bands, and the rows this band owns.
  const PixelTarget& currentTarget() const { return target(); }
  IRect deviceBounds() const;
  BandRows rows() const { return rows_; }
  // The area over all bands that a layer opened by op covers (without a filter's reach).
  IRect layerArea(const DecodedOp& op) const;
  // A layer with a backdrop: opened, then filled with the filtered backdrop (made once
  // for all bands) in place of transparency.
  void openBackdropLayer(size_t index, const Backdrop& backdrop);
  // A draw whose blurred mask was made for all bands: its rows of it.
  void drawSharedMask(size_t index);
  // The device area a draw can touch, or none where it is unbounded.
  std::optional<IRect> drawDeviceBounds(const DecodedOp& op) const { return opDeviceBounds(op, current().matrix); }
  // The blurred coverage of a mask-filter draw for all bands, made from this band's state
  // (the matrix and the band-free clip are the same in every band).
  void makeSharedMask(size_t index, WorkerPool* pool);

 private:
  // band_ops.cpp
  void dispatch(const DecodedOp& op);
  void save();

  // band_layers.cpp
  void saveLayer(const DecodedOp& op, size_t key, const IRect* deviceBounds = nullptr);
  void restore();
  void compositeLayer(const Layer& layer);
  void blendLayerPixels(const PixelTarget& layer, const PixelTarget& parent, const IRect& r, const Clip& clip,
                        gfx::BlendMode mode, float alpha);
  template <typename Source>
  void blendLayerRows(const PixelTarget& parent, const IRect& r, const Clip& clip, gfx::BlendMode mode,
                      Source&& source);
  void compositeFiltered(const Layer& layer);

  // band_clips.cpp
  void clip(const DecodedOp& op);
  void differenceClip(const DecodedOp& op, const IRect& area);
  static void combineRows(Mask* mask, const Mask& previous);

  // band_draws.cpp
  std::optional<IRect> shapeArea(const DecodedOp& op, const DecodedPaint& p, bool stroke);
  void drawShape(const DecodedOp& op);
  void drawGlyphMask(const DecodedOp& op);
  void drawImage(const DecodedOp& op);

  // band_masks.cpp
  std::optional<Mask> blurredMask(const DecodedOp& op, const IRect& limit);
  void drawBlurred(const DecodedOp& op, const DecodedPaint& p, const Source& src);
  FlattenedPaths* sharedFlattening(const DecodedOp& op) const;
  void rasterizeInto(const DecodedOp& op, const DecodedPaint& p, bool fill, bool stroke, Mask* mask,
                     bool shareOutline = true);
  // A shape draw's coverage over mask->area: rasterised into mask (its store reused, any
  // size), or for a retained picture's draw the one the memo kept for it, held by kept.
  const Mask& shapeCoverage(const DecodedOp& op, const DecodedPaint& p, bool fill, bool stroke, Mask* mask,
                            bool shareOutline, std::shared_ptr<const Mask>* kept);

  // band_meshes.cpp
  void drawVertices(const DecodedOp& op);
  template <typename Span>
  void triangleSpans(const DecodedVertices& v, const uint32_t* i, const Matrix& m, Span&& span);

  // band_blits.cpp
  void blit(const IRect& area, const Mask* mask, const Source& src, gfx::BlendMode mode);
  void texelsInModeRow(gfx::BlendMode mode, uint8_t* px, const uint8_t* texels, const int32_t* offsets,
                       const uint8_t* cov, int count, bool bgra);
  template <typename Run>
  static void forCoveredRuns(const uint8_t* maskRow, int width, Run&& run);
  static void sampleCoveredRuns(const ShaderContext& shader, const IRect& area, int y, const uint8_t* maskRow,
                                PremulColor* out);
  // A continuous-corner fill's interior, the same for all its rows: its colour times the
  // paint alpha, and the bytes (in the target's order) an opaque one stores.
  struct ContinuousInterior {
    PremulColor color;
    uint8_t bytes[4];
  };
  ContinuousInterior continuousInterior(const ContinuousFillRows& fill, float alpha) const;
  void continuousFillRow(const ContinuousFillRows& fill, ContinuousFillRows::RowHint& hint,
                         const ContinuousInterior& interior, const IRect& area, int y, float alpha,
                         const uint8_t* clipRow, uint8_t* px);

  // Small helpers of the per-row loops, kept inline.
  State& top() { return stack_.back(); }
  const PixelTarget& target() const {
    for (auto it = stack_.rbegin(); it != stack_.rend(); ++it)
      if (it->layer) return it->layer->target;
    return base_;
  }
  // The clip's coverage of row y from x rightwards; null where the clip has no mask.
  static const uint8_t* clipCoverage(const Clip& clip, int x, int y) {
    if (!clip.mask) return nullptr;
    const Mask& m = *clip.mask;
    return &m.coverage[size_t(y - m.area.top) * m.area.width() + size_t(x - m.area.left)];
  }
  IRect deviceArea(const DecodedOp& op, const DecodedPaint& p, bool stroke) {
    return clippedArea(shapeArea(op, p, stroke));
  }
  // A shape's area cut to the clip (the clip itself where the area is not finite).
  IRect clippedArea(std::optional<IRect> area) {
    if (!area) return top().clip.bounds;
    if (!area->intersect(top().clip.bounds)) return {};
    return *area;
  }
  // Whether a draw over area lies in this band's rows alone, so that no other band
  // rasterises it.
  bool withinBand(const std::optional<IRect>& area) const {
    return area && area->top >= rows_.top && area->bottom <= rows_.bottom;
  }
  // A half-float target keeps runtime effect colours as computed (see ShaderContext::make).
  bool keepsRange() const { return target().format == PixelFormat::kF16; }
  // One row's coverage (the draw's mask scaled by the clip's) into covered_, as the
  // per-pixel loop works it out.
  void coverageRow(const IRect& area, const uint8_t* maskRow, const uint8_t* clipRow) {
    const int width = area.width();
    if (!maskRow && !clipRow) {
      // Full coverage: the row stays full from one row to the next.
      if (covered_.size() != size_t(width) || !coveredFull_) covered_.assign(size_t(width), 255);
      coveredFull_ = true;
      return;
    }
    coveredFull_ = false;
    covered_.resize(size_t(width));
    // A full mask scales nothing (div255(255·c) = c), so either row alone is the coverage.
    if (maskRow && clipRow) scaledCoverageRow(covered_.data(), maskRow, clipRow + area.left, width);
    else std::memcpy(covered_.data(), maskRow ? maskRow : clipRow + area.left, size_t(width));
  }
  // The draw's blender or blend mode. Source-over, nearly every draw, is written out here
  // (the same arithmetic as blend()) so the per-pixel loop makes no call for it.
  PremulColor blendPixel(gfx::BlendMode mode, const PremulColor& s, const PremulColor& d) const {
    if (blender_) return runBlender(s, d);
    if (mode != gfx::BlendMode::kSrcOver) return blend(mode, s, d);
    const float keep = 1.f - s.a;
    return {s.r + d.r * keep, s.g + d.g * keep, s.b + d.b * keep, s.a + d.a * keep};
  }
  PremulColor runBlender(const PremulColor& s, const PremulColor& d) const {
    effects::float4 o =
        blender_->blender->blender({s.r, s.g, s.b, s.a}, {d.r, d.g, d.b, d.a}, {blender_->blenderUniforms.data()});
    float a = std::clamp(o.a, 0.f, 1.f);
    return {std::clamp(o.r, 0.f, a), std::clamp(o.g, 0.f, a), std::clamp(o.b, 0.f, a), a};
  }

  const DecodedPaint* blender_ = nullptr;  // the current draw's blender effect
  const ShadedRows* shaded_ = nullptr;     // the current draw's shader colours, made for all bands
  std::vector<PremulColor> sampled_;       // one row of an image draw's samples, kept between rows
  std::vector<PremulColor> parentRow_;     // a float row of an F16 or A8 parent under a layer composite
  std::vector<uint8_t> texelRow_;          // one row of texels in the pixels' channel order
  std::vector<std::pair<int, int>> runs_;  // a row's covered runs, [start, end) from the draw's left
  std::vector<float> pointXs_, pointYs_;   // their pixel centres
  std::vector<uint8_t> covered_;           // one row's coverage for the 8888 row blenders
  std::vector<uint8_t> shapeCoverage_;     // a shape draw's coverage, kept between draws
  CoverageInputs coverageInputs_;          // what a retained draw's coverage is made from
  bool coveredFull_ = false;               // covered_ is all 255
  const DecodedBuffer& buffer_;
  SharedWork& shared_;
  CoverageRasterizer* coverage_ = nullptr;
  WorkerPool* pool_;
  BandRows rows_;
  size_t current_ = 0;  // the op being drawn
  PixelTarget base_;
  IRect surfaceArea_;
  std::vector<State> stack_;
};

}  // namespace tarvo::raster::detail
