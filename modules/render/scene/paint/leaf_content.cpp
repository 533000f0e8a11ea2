/*
 * Draws the text, image and picture content of scene nodes, in the node's ink when it has one.
 * LeafContent::paint tests whether the stored leaf still fits the node, asks the script for
 * another if it does not, opens an ink scope, hands that scope's canvas to the painter for the
 * kind and closes the scope again. A scope either collects the content in a layer that the ink
 * then fills, or sends it through an InkCanvas that rewrites paints on their way to the target.
 * The script and nested walks can change the leaf tables, so a record must not be relied on across
 * such a call.
 */
#include "scene/paint/leaf_content.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <vector>

#include "gfx/color_filters.h"
#include "gfx/picture.h"
#include "gfx/shaders.h"
#include "layout/box/box_calls.h"
#include "scene/node_geometry.h"
#include "scene/walk/paint_queries.h"
#include "scene/pictures/retained_drawables.h"
#include "scene/walk/walk_bounds.h"

namespace tarvo::render::scene {
namespace {

namespace g = geometry;

constexpr std::int32_t kKindText = 6;
constexpr std::int32_t kKindImage = 7;
constexpr std::int32_t kKindPicture = 8;

// Bits tested in the walk's active flags: the first makes image leaves count as stale, the second
// lets shrunken images use mipmaps, the third has paragraphs painted at the device scale.
constexpr std::int32_t kWalkRefreshImages = 0x80;
constexpr std::int32_t kWalkAllowMipmaps = 0x100;
constexpr std::int32_t kWalkDeviceScale = 0x2000;

// Reads the size from whichever of the two frames the node's flags select. The validity tests
// compare a leaf's stored size with this one, so a switch of frame also makes a leaf stale when
// the two sizes differ.
void nodeSize(const SceneArrays& scene, std::int32_t slot, double& width, double& height) {
  const double* geo = scene.geometryOf(slot);
  const bool alternative = (scene.node(slot).flags & tree_flag::kAlternativeFrame) != 0;
  width = geo[alternative ? g::kAltWidth : g::kWidth];
  height = geo[alternative ? g::kAltHeight : g::kHeight];
}

gfx::Rect rectOf(double x, double y, double width, double height) {
  return gfx::Rect::makeXYWH(static_cast<float>(x), static_cast<float>(y), static_cast<float>(width),
                             static_cast<float>(height));
}

gfx::Rect outset(const gfx::Rect& r, float by) {
  return gfx::Rect::makeLTRB(r.left - by, r.top - by, r.right + by, r.bottom + by);
}

// The sums are formed in double and narrowed to float once, so a large offset is not rounded
// before it is added.
gfx::Rect offset(const gfx::Rect& r, double dx, double dy) {
  return gfx::Rect::makeLTRB(static_cast<float>(r.left + dx), static_cast<float>(r.top + dy),
                             static_cast<float>(r.right + dx), static_cast<float>(r.bottom + dy));
}

// Joins b into a, an empty a taking b whole (empty rectangles add nothing).
void join(gfx::Rect& a, const gfx::Rect& b) {
  // Written as a negated comparison so that a rectangle with a NaN edge also counts as empty and
  // cannot spoil the union.
  if (!(b.left < b.right && b.top < b.bottom)) return;
  if (!(a.left < a.right && a.top < a.bottom)) {
    a = b;
    return;
  }
  a = gfx::Rect::makeLTRB(std::min(a.left, b.left), std::min(a.top, b.top), std::max(a.right, b.right),
                          std::max(a.bottom, b.bottom));
}

}  // namespace

// Decides between two rewrites. If the paint comes down to one colour, the ink shader replaces it
// and just that colour's alpha is kept; otherwise the ink's colour filter is put after the paint's
// own. Both return true, so no draw is dropped here.
bool InkCanvas::onFilter(gfx::Paint& paint) const {
  gfx::Color4f color = paint.color4f();
  const gfx::Ref<gfx::Shader>& shader = paint.shader();
  bool plain = !imageDraw_;
  if (plain && shader) {
    gfx::Color4f constant;
    plain = shader->asConstantColor(&constant);
    // The shader's alpha and the paint's alpha multiply: a constant shader at 0.5 under a paint at
    // 0.5 leaves the ink at 0.25.
    if (plain) color = {constant.r, constant.g, constant.b, constant.a * color.a};
  }
  // A colour filter only the rasteriser runs cannot give the plain colour's alpha here: such a
  // paint is inked through the filter, as an image is.
  if (plain && paint.colorFilter()) plain = paint.colorFilter()->filterColor(&color);
  if (!plain) {
    // The paint's own filter is the inner one and runs first, so the ink filter sees the colours
    // the content would have had without ink.
    paint.setColorFilter(gfx::ComposeColorFilter::make(filter_, paint.colorFilter()));
    return true;
  }
  // The paint's filter is already folded into the colour above. Left in place it would run a
  // second time, over the ink.
  paint.setColorFilter(nullptr);
  paint.setShader(ink_);
  paint.setColor(color);
  return true;
}

void InkCanvas::onDrawImageRect(const gfx::Image* image, const gfx::Rect& src, const gfx::Rect& dst,
                                const gfx::SamplingOptions& sampling, const gfx::Paint* paint,
                                gfx::SrcRectConstraint constraint) {
  // onFilter receives just the paint and cannot tell an image draw from a fill, so this flag tells
  // it for the length of the base call. Without it, an image under a plain paint would be taken
  // for a solid colour and covered by the ink.
  imageDraw_ = true;
  PaintFilterCanvas::onDrawImageRect(image, src, dst, sampling, paint, constraint);
  imageDraw_ = false;
}

// Unrolls the picture onto this canvas, so its draws pass through onFilter one by one. A picture
// paint becomes a layer around the playback, and restoring to the saved count closes both the
// layer and the save, whichever were opened.
void InkCanvas::onDrawPicture(const gfx::Picture* picture, const gfx::Matrix* matrix, const gfx::Paint* paint) {
  const int saved = getSaveCount();
  save();
  if (matrix != nullptr) concat(*matrix);
  if (paint != nullptr) {
    const gfx::Rect bounds = picture->cullRect();
    saveLayer(&bounds, paint);
  }
  picture->playback(this);
  restoreToCount(saved);
}

void inkPaintBegin(InkScope& scope, gfx::Canvas* canvas, gfx::Ref<gfx::Shader> ink, const gfx::Rect* bounds,
                   gfx::Ref<gfx::ColorFilter> inkFilter) {
  scope.target = canvas;
  if (!ink) return;
  if (bounds != nullptr) {
    // A set scope.ink is what tells inkPaintEnd that a layer is open. The other path stores its
    // shader in forwardedInk instead, so the end does not restore a layer that was never saved.
    scope.ink = std::move(ink);
    scope.bounds = *bounds;
    canvas->saveLayer(&scope.bounds, nullptr);
    return;
  }
  // Without the adaptive ink filter the ink is dropped: the content draws as it is.
  if (!inkFilter) return;
  scope.filter = std::move(inkFilter);
  scope.forwardedInk = std::move(ink);
  scope.forwarding = std::make_unique<InkCanvas>(canvas, scope.forwardedInk, scope.filter);
}

// The content must have undone its own saves by now, because restore() pops the top entry and that
// has to be the layer opened by inkPaintBegin. With neither path set up, this does nothing to the
// canvas.
void inkPaintEnd(InkScope& scope) {
  if (scope.ink) {
    gfx::Paint paint;
    paint.setShader(scope.ink);
    // Source-in keeps the ink where the layer has coverage, scaled by the layer's alpha, and
    // discards the colours drawn there. The restore then puts the inked result on the target.
    paint.setBlendMode(gfx::BlendMode::kSrcIn);
    scope.target->drawRect(scope.bounds, paint);
    scope.target->restore();
  }
  if (scope.forwarding) {
    scope.forwarding.reset();
    scope.filter = nullptr;
    scope.forwardedInk = nullptr;
  }
  scope.ink = nullptr;
}

void inkDrawPicture(gfx::Canvas* canvas, const gfx::Picture* picture, gfx::Ref<gfx::Shader> ink, bool useBounds,
                    const gfx::Rect& bounds, gfx::Ref<gfx::ColorFilter> inkFilter) {
  InkScope scope;
  inkPaintBegin(scope, canvas, std::move(ink), useBounds ? &bounds : nullptr, std::move(inkFilter));
  // A null picture skips the draw but still goes through the end call, so a layer opened above is
  // closed.
  if (picture != nullptr) scope.canvas()->drawPicture(picture);
  inkPaintEnd(scope);
}

gfx::SamplingOptions imageLeafSampling(std::int32_t mode, bool walkAllowsMipmaps, bool leafMipmap, double drawWidth,
                                       double drawHeight, int imageWidth, int imageHeight) {
  if (mode == 2) return gfx::SamplingOptions::nearest();
  if (mode == 1) return gfx::SamplingOptions::linear();
  // A 100 pixel wide image drawn 99.5 wide is not smaller, as 99.5 + 0.5 equals 100; drawn 99 wide
  // it is, as 99.5 is below 100. One axis is enough.
  const bool smaller = drawWidth + 0.5 < imageWidth || drawHeight + 0.5 < imageHeight;
  if (walkAllowsMipmaps && leafMipmap && smaller) return gfx::SamplingOptions::linear(gfx::MipmapMode::kLinear);
  return gfx::SamplingOptions::mitchell();
}

// Adds a leaf's extent, given in the canvas's current local coordinates, to the walk's tracked
// bounds. Under perspective no rectangle is joined and the leaf is counted instead.
void LeafContent::track(WalkState& state, const gfx::Rect& local) {
  if (state.tracking == 0) return;
  const gfx::Matrix m = state.canvas->getTotalMatrix();
  if (m.hasPerspective()) {
    ++state.leafCount;
    return;
  }
  joinTracked(state, m.mapRect(local));
}

bool LeafContent::textValid(const WalkState& state, std::int32_t slot) {
  // The slot is checked against the store before indexing, so a node without a text entry is
  // reported as stale rather than read out of range.
  if (c_.text == nullptr || slot < 0 || static_cast<std::size_t>(slot) >= c_.text->size()) return false;
  media::TextLeaf& leaf = c_.text->leaf(static_cast<std::size_t>(slot));
  TextLeafRecord record;
  record.valid = leaf.present;
  record.width = leaf.nodeWidth;
  record.height = leaf.nodeHeight;
  record.deviceScale = leaf.rasterScale;
  record.contentTime = leaf.walkKey;
  record.rootSlot = leaf.topSlot;
  record.rootPositionStamp = leaf.topStamp;
  record.sumX = leaf.offsetX;
  record.sumY = leaf.offsetY;
  record.transformed = leaf.transformed;
  const bool valid =
      scene::textValid(state.activeFlags(), state.deviceScale, state.contentTime, c_.walk.scene, slot, &record);
  // The shared test works on a copy and may update the position stamp in it. The stamp goes back
  // into the stored leaf just when the test passes; a stale leaf keeps its old one.
  if (valid) leaf.topStamp = record.rootPositionStamp;
  return valid;
}

bool LeafContent::imageValid(const WalkState& state, std::int32_t slot) const {
  if ((state.activeFlags() & kWalkRefreshImages) != 0) return false;
  const ImageLeaf* leaf = c_.leaves.image(slot);
  if (leaf == nullptr || !leaf->valid) return false;
  double width = 0, height = 0;
  nodeSize(c_.walk.scene, slot, width, height);
  // The sizes are compared exactly, so even a fractional change of the node's size makes the leaf
  // stale.
  return leaf->width == width && leaf->height == height;
}

bool LeafContent::pictureValid(const WalkState& state, std::int32_t slot) const {
  const PictureLeaf* leaf = c_.leaves.picture(slot);
  if (leaf == nullptr) return false;
  const PictureLeafRecord record{leaf->valid, leaf->width, leaf->height, leaf->contentTime};
  return scene::pictureValid(state.activeFlags(), c_.walk.scene, slot, &record, state.contentTime);
}

bool LeafContent::foldablePicture(const WalkState&, std::int32_t slot) const {
  const PictureLeaf* leaf = c_.leaves.picture(slot);
  // A negative content time marks a static picture. The negated comparison also turns away a NaN
  // time.
  if (leaf == nullptr || !leaf->valid || !(leaf->contentTime < 0) || !leaf->fold) return false;
  double width = 0, height = 0;
  nodeSize(c_.walk.scene, slot, width, height);
  return leaf->width == width && leaf->height == height;
}

// Ink is laid out in the coordinates of a source node, so nodes that share a source show parts of
// one continuous ink. A node without an ink leaf or with a negative source slot gets no shader and
// is drawn in its own colours.
gfx::Ref<gfx::Shader> LeafContent::inkShader(std::int32_t slot, const NodePaintRect& rect) {
  const InkLeaf* ink = c_.leaves.ink(slot);
  if (ink == nullptr || ink->sourceSlot < 0) return nullptr;
  double nodeX = 0, nodeY = 0, sourceX = 0, sourceY = 0;
  origin(c_.walk.scene, slot, true, nodeX, nodeY);
  // For example, a node 40 wide at x 30 with its source at x 10 gets a centre of 20 + (30 - 10) =
  // 40.
  origin(c_.walk.scene, ink->sourceSlot, true, sourceX, sourceY);
  // The node's centre in the ink source node's coordinates.
  return c_.services.inkShader(ink->key, rect.width / 2 + (nodeX - sourceX), rect.height / 2 + (nodeY - sourceY));
}

void LeafContent::paint(WalkState& state, std::int32_t slot, std::int32_t kind, const NodePaintRect& rect, double alpha,
                        const LeafPlacement& place) {
  // 1-2. A stale leaf is asked for again.
  bool valid = false;
  if (kind == kKindText) {
    valid = textValid(state, slot);
  } else if (kind == kKindImage) {
    valid = imageValid(state, slot);
  } else if (kind == kKindPicture) {
    valid = pictureValid(state, slot);
    // The count is added for a picture that is reused as it stands; one the script has just been
    // asked for does not add it here.
    if (valid) state.paintedNodes += c_.leaves.picture(slot)->paintedCount;
  }
  if (!valid) {
    // Counting and stamping come before the script call, so they hold even if the script answers 0
    // and nothing is painted.
    ++state.leafCount;
    if (slot >= 0) c_.walk.stamps.stampTriple(c_.walk.scene, slot);
    // The script may set leaves (growing their tables) before it answers: records are read after.
    if (c_.walk.imports.walkLeaf(slot, rect.x, rect.y, rect.width, rect.height) == 0) return;
  }

  // 3-4. Ink.
  const bool inked = c_.leaves.hasInk(slot);
  // This comes on top of the count for a stale leaf: a stale image that the script answers adds
  // two, while fresh text without ink adds none here.
  if (kind == kKindImage || inked) ++state.leafCount;
  gfx::Ref<gfx::Shader> ink = inked ? inkShader(slot, rect) : nullptr;
  // Bounds choose the layer path. Text gets its rectangle grown by 2 and a picture with a content
  // time of 0 or more its cull rectangle grown by 1; images and static pictures have no bounds and
  // go through the InkCanvas.
  std::optional<gfx::Rect> inkBounds;
  if (ink && kind == kKindText) {
    inkBounds = outset(rectOf(rect.x, rect.y, rect.width, rect.height), 2);
  } else if (ink && kind == kKindPicture) {
    const PictureLeaf* picture = c_.leaves.picture(slot);
    if (picture != nullptr && picture->picture && picture->contentTime >= 0) {
      inkBounds = outset(offset(picture->picture->cullRect(), rect.x, rect.y), 1);
    }
  }
  InkScope scope;
  gfx::Ref<gfx::ColorFilter> inkFilter;
  // The filter is asked for just when the layer path is not taken. If the service has none,
  // inkPaintBegin drops the ink and the content keeps its own colours.
  if (ink && !inkBounds) inkFilter = c_.services.adaptiveInkFilter(ink);
  inkPaintBegin(scope, state.canvas, ink, inkBounds ? &*inkBounds : nullptr, std::move(inkFilter));
  // This may refer to the InkCanvas owned by the scope, so it must not be used after inkPaintEnd.
  gfx::Canvas& canvas = *scope.canvas();

  if (kind == kKindPicture) {
    paintPicture(state, canvas, slot, rect);
  } else if (kind == kKindImage) {
    paintImage(state, canvas, slot, rect, alpha);
  } else if (kind == kKindText) {
    paintText(state, canvas, slot, rect, place);
  }
  inkPaintEnd(scope);
}

void LeafContent::paintPicture(WalkState& state, gfx::Canvas& canvas, std::int32_t slot, const NodePaintRect& rect) {
  const PictureLeaf* leaf = c_.leaves.picture(slot);
  if (leaf == nullptr || !leaf->picture) return;
  const gfx::Ref<gfx::Picture> picture = leaf->picture;  // held while it plays
  // Tracking reads the matrix before the translate below, so the cull rectangle is moved to the
  // node's position by hand. Tracking after the translate would add the position twice.
  track(state, offset(picture->cullRect(), rect.x, rect.y));
  const int saved = canvas.getSaveCount();
  canvas.save();
  canvas.translate(static_cast<float>(rect.x), static_cast<float>(rect.y));
  c_.services.inspect(&canvas, slot, "direct-picture", picture->uniqueID(), picture->cullRect());
  // At full alpha the picture is handed over whole; otherwise its draws are played through a
  // canvas that carries the walk's alpha.
  if (state.alpha == 1) {
    canvas.drawPicture(picture.get());
  } else {
    AlphaCanvas alphaCanvas(&canvas, state.alpha, false);
    picture->playback(&alphaCanvas);
  }
  canvas.restoreToCount(saved);
}

void LeafContent::paintImage(WalkState& state, gfx::Canvas& canvas, std::int32_t slot, const NodePaintRect& rect,
                             double alpha) {
  const ImageLeaf* leaf = c_.leaves.image(slot);
  if (leaf == nullptr) return;
  const double boxX = rect.x + leaf->insetLeft, boxY = rect.y + leaf->insetTop;
  const double boxWidth = rect.width - leaf->insetLeft - leaf->insetRight;
  const double boxHeight = rect.height - leaf->insetTop - leaf->insetBottom;
  if (leaf->image && boxWidth > 0 && boxHeight > 0) {
    const gfx::Ref<gfx::Image> image = leaf->image;
    gfx::Paint paint;
    paint.setAntiAlias(true);
    paint.setAlphaf(static_cast<float>(leaf->alpha * alpha));
    paint.setColorFilter(leaf->tint);
    const double* radii = c_.walk.scene.geometryOf(slot) + g::kRadii;
    const int saved = canvas.getSaveCount();
    canvas.save();
    // The clip is set before the shader branch scales the canvas, so the box and its four corner
    // radii stay in the node's units.
    box::callBoxClip(&canvas, boxX, boxY, boxWidth, boxHeight, radii[0], radii[1], radii[2], radii[3],
                     leaf->cornerSmoothing);
    if (leaf->imageShader) {
      paint.setShader(leaf->imageShader);
      // The canvas is scaled so that one unit is one image pixel, and the box is divided by the
      // same scale to keep its size. A 100 pixel image drawn 50 wide gives sx = 0.5, so a box 60
      // wide is drawn as 120 units.
      const double sx = leaf->drawWidth / image->width(), sy = leaf->drawHeight / image->height();
      canvas.translate(static_cast<float>(boxX), static_cast<float>(boxY));
      canvas.scale(static_cast<float>(sx), static_cast<float>(sy));
      canvas.drawRect(gfx::Rect::makeWH(static_cast<float>(boxWidth / sx), static_cast<float>(boxHeight / sy)), paint);
    } else {
      const gfx::Rect src = gfx::Rect::makeLTRB(leaf->srcLeft, leaf->srcTop, leaf->srcRight, leaf->srcBottom);
      const gfx::Rect dst = rectOf(boxX + leaf->xOffset + leaf->xShift, boxY + leaf->yOffset + leaf->yShift,
                                   leaf->drawWidth, leaf->drawHeight);
      const gfx::SamplingOptions sampling =
          imageLeafSampling(leaf->samplingMode, (state.activeFlags() & kWalkAllowMipmaps) != 0, leaf->mipmap,
                            leaf->drawWidth, leaf->drawHeight, image->width(), image->height());
      canvas.drawImageRect(image.get(), src, dst, sampling, &paint, gfx::SrcRectConstraint::kFast);
    }
    canvas.restoreToCount(saved);
  }
  // The slot is listed whenever the leaf has an image, even if the insets leave no box and nothing
  // was drawn.
  if (leaf->image) {
    c_.walk.globals.paintedImages.append(slot);
    paintedImagesListed_ = true;
  }
}

// Joins the paragraph's and the overlay's extents, measured from the corner of the text box, and
// cuts them to that box when the leaf clips. With a box 100 wide, an extent from 90 to 120 becomes
// 90 to 100; an extent wholly outside gives an empty rectangle, not an inverted one.
gfx::Rect LeafContent::textBounds(const media::TextLeaf& leaf) {
  gfx::Rect bounds{};
  if (leaf.paragraph == 0 || c_.paragraphs == nullptr) return bounds;
  // Relative to the text origin: the paragraph paints at the paint offsets.
  join(bounds, offset(c_.paragraphs->visualBounds(leaf.paragraph), leaf.textX + leaf.textXAdjust, leaf.textY));
  if (leaf.overlay) join(bounds, offset(leaf.overlay->cullRect(), leaf.textX + leaf.textXAdjust, leaf.textY));
  if (leaf.clip) {
    const gfx::Rect clip = rectOf(0, 0, leaf.boxWidth, leaf.boxHeight);
    const gfx::Rect cut = gfx::Rect::makeLTRB(std::max(bounds.left, clip.left), std::max(bounds.top, clip.top),
                                              std::min(bounds.right, clip.right), std::min(bounds.bottom, clip.bottom));
    bounds = cut.left < cut.right && cut.top < cut.bottom ? cut : gfx::Rect{};
  }
  return bounds;
}

void LeafContent::paintText(WalkState& state, gfx::Canvas& canvas, std::int32_t slot, const NodePaintRect& rect,
                            const LeafPlacement& place) {
  if (c_.text == nullptr || slot < 0 || static_cast<std::size_t>(slot) >= c_.text->size()) return;
  media::TextLeaf& leaf = c_.text->leaf(static_cast<std::size_t>(slot));
  if (leaf.paragraph == 0) return;
  const double originX = rect.x + leaf.boxX, originY = rect.y + leaf.boxY;
  const int saved = canvas.getSaveCount();
  if (leaf.clip) {
    canvas.save();
    canvas.clipRect(rectOf(originX, originY, leaf.boxWidth, leaf.boxHeight), gfx::ClipOp::kIntersect, false);
  }
  const gfx::Image* backing = leaf.raster ? leaf.raster->image.get() : nullptr;
  // Bounds are worked out for inspection just when it wants this node, and the cached ones are
  // preferred.
  if (c_.services.inspectionWants(&canvas, slot)) {
    const gfx::Rect bounds = leaf.boundsCached
                                 ? gfx::Rect::makeLTRB(leaf.bounds[0], leaf.bounds[1], leaf.bounds[2], leaf.bounds[3])
                                 : textBounds(leaf);
    c_.services.inspect(&canvas, slot, backing != nullptr ? "text-backing" : "direct-text",
                        backing != nullptr ? backing->uniqueId() : 0, offset(bounds, originX, originY));
  }
  const double paintX = originX + leaf.textX + leaf.textXAdjust, paintY = originY + leaf.textY;
  // A raster stands in for the live text and is stretched over the text box. The paragraph and its
  // overlay are drawn separately just when there is no raster.
  if (backing != nullptr) {
    canvas.drawImageRect(backing, rectOf(originX, originY, leaf.boxWidth, leaf.boxHeight),
                         gfx::SamplingOptions::linear());
  } else {
    const bool device = state.recording != 0 || (state.activeFlags() & kWalkDeviceScale) != 0;
    if (c_.paragraphs != nullptr)
      c_.paragraphs->paint(canvas, leaf.paragraph, paintX, paintY, device ? state.deviceScale : 1);
    if (leaf.overlay) {
      canvas.save();
      canvas.translate(static_cast<float>(paintX), static_cast<float>(paintY));
      canvas.drawPicture(leaf.overlay.get());
      canvas.restore();
    }
  }
  canvas.restoreToCount(saved);
  if (state.tracking != 0) {
    // The cache is relative to the text box, so moving the node does not affect it. It is used
    // without a check, so whatever changes the text, box, clip or overlay has to clear
    // boundsCached.
    if (!leaf.boundsCached) {
      const gfx::Rect b = textBounds(leaf);
      leaf.bounds = {b.left, b.top, b.right, b.bottom};
      leaf.boundsCached = true;
    }
    track(state, offset(gfx::Rect::makeLTRB(leaf.bounds[0], leaf.bounds[1], leaf.bounds[2], leaf.bounds[3]), originX,
                        originY));
  }

  // Attachments: painted where the text flow put them; the walk may change the leaves meanwhile.
  const std::vector<std::int32_t> attachments = leaf.attachments;
  const SceneArrays& scene = c_.walk.scene;
  for (const std::int32_t attachment : attachments) {
    if (attachment < 0) continue;
    double stamp = place.stamp;
    // Raises the stamp to the largest subtree stamp among the nodes strictly between the
    // attachment and this one: with 4 passed in and 7 and 5 on the way, the attachment is walked
    // with 7. The walk up also ends at a root, should this node not be an ancestor.
    for (std::int32_t a = scene.node(attachment).parent; a >= 0 && a != slot; a = scene.node(a).parent) {
      stamp = std::fmax(stamp, scene.geometryOf(a)[g::kSubtreeStamp]);
    }
    c_.walker.subtree(state, attachment, nullptr, 0, place.contentX, place.contentY, place.cullOffsetX,
                      place.cullOffsetY, stamp);
  }
}

}  // namespace tarvo::render::scene
