/*
 * Brings a playing recording back into RetainedPaths. The three drawables only store what they
 * were given when recorded and pass it on from onDraw, so the decisions fall at playback. The
 * forwarding canvas runs nested drawables at once, and the alpha canvas either scales the alpha of
 * paints or counts draws.
 */
#include "scene/pictures/retained_drawables.h"

#include "gfx/picture.h"
#include "runtime/fatal.h"
#include "scene/pictures/retained_pictures.h"

namespace tarvo::render::scene {
namespace {

gfx::Rect everywhere() { return gfx::Rect::makeLTRB(-1000000, -1000000, 1000000, 1000000); }

}  // namespace

RecordDraw::RecordDraw(RetainedPaths& paths, gfx::Ref<RetainedRecord> record, bool live)
    : paths_(paths), record_(std::move(record)), live_(live ? 1 : 0) {}

RecordDraw::~RecordDraw() = default;

gfx::Rect RecordDraw::onGetBounds() { return record_->bounds; }

void RecordDraw::onDraw(gfx::Canvas* canvas) { paths_.playRecordDraw(canvas, *record_, live_ != 0); }

// What the node will paint is decided at playback, so no tighter bounds can be given.
gfx::Rect LiveDraw::onGetBounds() { return everywhere(); }

void LiveDraw::onDraw(gfx::Canvas* canvas) { paths_.playLiveDraw(canvas, f_); }

gfx::Rect OccludedDraw::onGetBounds() { return everywhere(); }

void OccludedDraw::onDraw(gfx::Canvas* canvas) { paths_.playOccludedDraw(canvas, f_); }

// previous_ has to copy the active pointer before the body replaces it. Forwarding canvases must
// therefore die in reverse order of creation.
ForwardingCanvas::ForwardingCanvas(gfx::Canvas* target, ForwardingCanvas*& active)
    : PaintFilterCanvas(target), active_(active), previous_(active) {
  active_ = this;
}

ForwardingCanvas::~ForwardingCanvas() { active_ = previous_; }

void ForwardingCanvas::onDrawDrawable(gfx::Drawable* drawable, const gfx::Matrix* matrix) {
  drawable->draw(target(), matrix);
}

// A layer is composited as a whole, so alpha cannot be folded into single paints.
gfx::Canvas::SaveLayerStrategy AlphaCanvas::getSaveLayerStrategy(const gfx::SaveLayerRec& rec) {
  fold_ = 0;
  return PaintFilterCanvas::getSaveLayerStrategy(rec);
}

void AlphaCanvas::onDrawPath(const gfx::Path& path, const gfx::Paint& paint) {
  pathDraw_ = 1;
  PaintFilterCanvas::onDrawPath(path, paint);
  pathDraw_ = 0;
}

void AlphaCanvas::onDrawPicture(const gfx::Picture* picture, const gfx::Matrix* matrix, const gfx::Paint* paint) {
  if (paint != nullptr) {
    fold_ = 0;
    return;
  }
  const int saved = getSaveCount();
  save();
  if (matrix != nullptr) concat(*matrix);
  // Played into this canvas so that every operation is filtered.
  picture->playback(this);
  restoreToCount(saved);
}

bool AlphaCanvas::onFilter(gfx::Paint& paint) const {
  // Returning false drops the draw, so counting leaves the target untouched.
  if (counting_ != 0) {
    ++drawCount_;
    const bool plain = pathDraw_ != 0 && paint.blendMode() == gfx::BlendMode::kSrcOver && !paint.blender() &&
                       !paint.maskFilter() && !paint.colorFilter() && !paint.imageFilter();
    if (!plain) fold_ = 0;
    return false;
  }
  paint.setAlphaf(paint.alphaf() * alpha_);
  return true;
}

}  // namespace tarvo::render::scene
