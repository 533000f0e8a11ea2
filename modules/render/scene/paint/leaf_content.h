// Leaf content in node paint: text (kind 6), image (kind 7) and picture (kind 8) nodes draw the
// leaf their table holds, after asking the script for a new one when it is stale, tinted by the
// node's ink, reported to draw inspection and, for images, listed among the painted images.
// Also the ink scope both node paint and the ink picture export draw through.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <optional>

#include "gfx/canvas.h"
#include "gfx/nway_canvas.h"
#include "gfx/runtime_effect.h"
#include "glass/glass_frame.h"
#include "media/text/text_leaves.h"
#include "scene/paint/node_paint_services.h"
#include "scene/walk/paint_walk.h"
#include "scene/scene_leaves.h"

namespace tarvo::render::scene {

// The ink canvas: draws through to one target, rewriting every paint with the ink. Image draws,
// and paints whose shader is not one constant colour, take the ink's colour filter after their
// own; plain colours (and constant-colour shaders) become the ink itself at the colour's alpha
// (after the paint's colour filter), so the ink's colours replace the drawn ones while coverage
// and opacity stay. Pictures play back through it, so their draws are rewritten the same way.
class InkCanvas final : public gfx::PaintFilterCanvas {
 public:
  InkCanvas(gfx::Canvas* target, gfx::Ref<gfx::Shader> ink, gfx::Ref<gfx::ColorFilter> filter)
      : PaintFilterCanvas(target), ink_(std::move(ink)), filter_(std::move(filter)) {}

 protected:
  bool onFilter(gfx::Paint& paint) const override;
  void onDrawImageRect(const gfx::Image* image, const gfx::Rect& src, const gfx::Rect& dst,
                       const gfx::SamplingOptions& sampling, const gfx::Paint* paint,
                       gfx::SrcRectConstraint constraint) override;
  void onDrawPicture(const gfx::Picture* picture, const gfx::Matrix* matrix, const gfx::Paint* paint) override;

 private:
  gfx::Ref<gfx::Shader> ink_;
  gfx::Ref<gfx::ColorFilter> filter_;
  bool imageDraw_ = false;  // an image-drawing operation is under way
};

// An open ink draw: the target, the ink shader and its bounds (the bounds path saved a layer),
// or an ink canvas that rewrites every draw with the ink.
struct InkScope {
  gfx::Canvas* target = nullptr;
  gfx::Ref<gfx::Shader> ink;
  gfx::Rect bounds{};
  std::unique_ptr<InkCanvas> forwarding;
  gfx::Ref<gfx::ColorFilter> filter;
  gfx::Ref<gfx::Shader> forwardedInk;
  // The canvas to draw into while the scope is open.
  gfx::Canvas* canvas() const { return forwarding ? forwarding.get() : target; }
};

// Opens the scope. With an ink and bounds: a layer bounded by them; with an ink and no bounds:
// an ink canvas with inkFilter (the adaptive ink filter over the ink; without it the ink is
// dropped and the content drawn as it is); without an ink nothing is set up.
void inkPaintBegin(InkScope& scope, gfx::Canvas* canvas, gfx::Ref<gfx::Shader> ink, const gfx::Rect* bounds,
                   gfx::Ref<gfx::ColorFilter> inkFilter);
// Closes the scope: the bounds path draws the ink over the layer with source-in and restores
// it; a forwarding canvas is released with its filter and ink.
void inkPaintEnd(InkScope& scope);

// Draws a picture through an ink scope (with the bounds, or through the adaptive ink filter
// without them): the picture in the ink's colours.
void inkDrawPicture(gfx::Canvas* canvas, const gfx::Picture* picture, gfx::Ref<gfx::Shader> ink, bool useBounds,
                    const gfx::Rect& bounds, gfx::Ref<gfx::ColorFilter> inkFilter);

// The ink effect record of the glass frame's effect map: an image, an effect and fifteen
// uniform floats; its shader centred at (cx, cy) is glass::effectFillShader(record, cx, cy).
using InkEffectRecord = glass::EffectFillEntry;

// How the paragraphs that text leaves name are drawn and measured.
class TextParagraphs {
 public:
  virtual ~TextParagraphs() = default;
  // Draws the paragraph at (x, y), rasterised at rasterScale device pixels per unit (or finer
  // when the canvas magnifies it).
  virtual void paint(gfx::Canvas& canvas, std::uint32_t paragraph, double x, double y, double rasterScale) = 0;
  // The join of the paragraph's line boxes, style-run extents and glyph bounds, relative to its
  // paint position; empty when it has none.
  virtual gfx::Rect visualBounds(std::uint32_t paragraph) = 0;
  // The join of the outline bounds of every glyph (empty when none has one); none when a glyph
  // outside a whitespace run has no outline.
  virtual std::optional<gfx::Rect> glyphInk(std::uint32_t paragraph) = 0;
};

// What leaf content asks of parts kept elsewhere; the defaults have nothing.
class LeafContentServices {
 public:
  virtual ~LeafContentServices() = default;
  // The ink effect record under key in this frame's effect map, or null.
  virtual const InkEffectRecord* inkEffect(double /*key*/) { return nullptr; }
  // The ink shader of the record under key centred at (cx, cy); none without a record.
  virtual gfx::Ref<gfx::Shader> inkShader(double key, double cx, double cy) {
    const InkEffectRecord* record = inkEffect(key);
    return record != nullptr ? glass::effectFillShader(*record, cx, cy) : nullptr;
  }
  // The adaptive ink colour filter over an ink shader (the no-bounds ink path).
  virtual gfx::Ref<gfx::ColorFilter> adaptiveInkFilter(const gfx::Ref<gfx::Shader>&) { return nullptr; }
  // Draw inspection wants draws of this node on this canvas.
  virtual bool inspectionWants(const gfx::Canvas*, std::int32_t /*slot*/) { return false; }
  virtual void inspect(const gfx::Canvas*, std::int32_t /*slot*/, const char* /*label*/, std::uint32_t /*identity*/,
                       const gfx::Rect&) {}
};

struct LeafContentContext {
  PaintWalkContext walk;
  PaintWalk& walker;
  SceneLeaves& leaves;
  LeafContentServices& services;
  // Text leaves and their paragraphs; without them text nodes draw nothing.
  media::TextLeafStore* text = nullptr;
  TextParagraphs* paragraphs = nullptr;
};

class LeafContent {
 public:
  explicit LeafContent(const LeafContentContext& context) : c_(context) {}

  // Node paint's leaf step for a node of kind 6, 7 or 8 at its paint rectangle; alpha is the
  // node's folded opacity times the walk's alpha multiplier.
  void paint(WalkState& state, std::int32_t slot, std::int32_t kind, const NodePaintRect& rect, double alpha,
             const LeafPlacement& place);
  // A picture leaf valid for its size, static and foldable.
  bool foldablePicture(const WalkState& state, std::int32_t slot) const;
  // The validity tests by kind (text refreshes the stored position stamp when it still holds).
  bool textValid(const WalkState& state, std::int32_t slot);
  bool imageValid(const WalkState& state, std::int32_t slot) const;
  bool pictureValid(const WalkState& state, std::int32_t slot) const;
  // The text leaf's visual bounds (text bounds of the paint queries) relative to its text origin.
  gfx::Rect textBounds(const media::TextLeaf& leaf);

  // The walk appended an image leaf at least once (the painted-image list exists for scripts).
  bool paintedImagesListed() const { return paintedImagesListed_; }

 private:
  void track(WalkState& state, const gfx::Rect& local);
  gfx::Ref<gfx::Shader> inkShader(std::int32_t slot, const NodePaintRect& rect);
  void paintPicture(WalkState& state, gfx::Canvas& canvas, std::int32_t slot, const NodePaintRect& rect);
  void paintImage(WalkState& state, gfx::Canvas& canvas, std::int32_t slot, const NodePaintRect& rect, double alpha);
  void paintText(WalkState& state, gfx::Canvas& canvas, std::int32_t slot, const NodePaintRect& rect,
                 const LeafPlacement& place);

  LeafContentContext c_;
  bool paintedImagesListed_ = false;
};

// The sampling an image leaf is drawn with: mode 2 nearest, mode 1 linear; otherwise linear with
// linear mipmaps when mipmaps are allowed by the walk and the record and the destination is
// more than half a pixel smaller than the image on either axis, else cubic B = C = 1/3.
gfx::SamplingOptions imageLeafSampling(std::int32_t mode, bool walkAllowsMipmaps, bool leafMipmap, double drawWidth,
                                       double drawHeight, int imageWidth, int imageHeight);

}  // namespace tarvo::render::scene
