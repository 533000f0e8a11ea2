// Drawables that re-enter the running paint walk when a recording is played: a retained record
// placed into another recording, a node painted live, and the siblings hidden behind an
// occluder. Also the canvases that play recordings: the forwarding canvas (runs nested drawables
// at once against the real target) and the alpha canvas (applies an alpha to every paint, or
// only counts draws).
#pragma once

#include <cstdint>
#include <functional>
#include <vector>

#include "gfx/drawable.h"
#include "gfx/nway_canvas.h"
#include "scene/walk/paint_walk_state.h"

namespace tarvo::render::scene {

class RetainedPaths;
struct RetainedRecord;

// Places a retained record into a recording; plays it when the recording is played.
class RecordDraw final : public gfx::Drawable {
 public:
  RecordDraw(RetainedPaths& paths, gfx::Ref<RetainedRecord> record, bool live);
  ~RecordDraw() override;

 protected:
  gfx::Rect onGetBounds() override;
  void onDraw(gfx::Canvas* canvas) override;

 private:
  RetainedPaths& paths_;
  gfx::Ref<RetainedRecord> record_;
  std::uint8_t live_;
};

// A node painted live at playback with what the walk had when it was recorded.
class LiveDraw final : public gfx::Drawable {
 public:
  struct Fields {
    std::int32_t slot = -1;
    std::int32_t identity = 0;
    double originX = 0, originY = 0;
    double cullOffsetX = 0, cullOffsetY = 0;
    double stamp = 0;
    float alpha = 1;
    std::int32_t flags = 0;
  };
  LiveDraw(RetainedPaths& paths, const Fields& fields) : paths_(paths), f_(fields) {}

 protected:
  gfx::Rect onGetBounds() override;
  void onDraw(gfx::Canvas* canvas) override;

 private:
  RetainedPaths& paths_;
  Fields f_;
};

// Siblings hidden behind an occluder: whether they stay hidden is decided again at playback.
class OccludedDraw final : public gfx::Drawable {
 public:
  struct Fields {
    PlacedNode occluder;
    std::int32_t occluderIdentity = 0;
    std::vector<PlacedNode> hidden;
    gfx::Ref<gfx::Drawable> hiddenDrawable;
    double cullOffsetX = 0, cullOffsetY = 0;
    float alpha = 1;
    std::int32_t flags = 0;
  };
  OccludedDraw(RetainedPaths& paths, Fields fields) : paths_(paths), f_(std::move(fields)) {}

 protected:
  gfx::Rect onGetBounds() override;
  void onDraw(gfx::Canvas* canvas) override;

 private:
  RetainedPaths& paths_;
  Fields f_;
};

// Forwards everything to one target; a drawable drawn into it runs at once against the target.
// While it lives it is the active forwarding canvas (the previous one is restored when it dies).
class ForwardingCanvas final : public gfx::PaintFilterCanvas {
 public:
  ForwardingCanvas(gfx::Canvas* target, ForwardingCanvas*& active);
  ~ForwardingCanvas() override;
  gfx::Canvas* target() const { return targets_.front(); }
  ForwardingCanvas* previous() const { return previous_; }

 protected:
  void onDrawDrawable(gfx::Drawable* drawable, const gfx::Matrix* matrix) override;
  bool onFilter(gfx::Paint&) const override { return true; }

 private:
  ForwardingCanvas*& active_;
  ForwardingCanvas* previous_;
};

// Draws onto one target with every paint's alpha multiplied, or (counting) draws nothing and
// counts the draws, noting whether they could all fold an alpha into their paints.
class AlphaCanvas final : public gfx::PaintFilterCanvas {
 public:
  AlphaCanvas(gfx::Canvas* target, float alpha, bool counting)
      : PaintFilterCanvas(target), alpha_(alpha), counting_(counting ? 1 : 0) {}
  std::int32_t drawCount() const { return drawCount_; }
  // Every counted draw was a plain source-over path fill that takes the alpha in its paint.
  bool foldable() const { return fold_ != 0; }

 protected:
  SaveLayerStrategy getSaveLayerStrategy(const gfx::SaveLayerRec& rec) override;
  void onDrawPath(const gfx::Path& path, const gfx::Paint& paint) override;
  void onDrawPicture(const gfx::Picture* picture, const gfx::Matrix* matrix, const gfx::Paint* paint) override;
  bool onFilter(gfx::Paint& paint) const override;

 private:
  float alpha_;
  std::uint8_t counting_;
  std::uint8_t pathDraw_ = 0;
  mutable std::uint8_t fold_ = 1;
  mutable std::int32_t drawCount_ = 0;
};

// The two callbacks node paint hands to a host composite: the walk of an entry's node, and the
// draw of an entry from the motion cache. Each holds one callable with its captured values.
struct WalkCallbacks {
  std::function<void(std::int32_t entry)> entryNodeWalk;
  // True when the entry was drawn.
  std::function<bool(std::int32_t entry, double x, double y)> motionEntryDraw;
};

}  // namespace tarvo::render::scene
