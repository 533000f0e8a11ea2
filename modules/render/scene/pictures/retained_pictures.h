// Retained pictures: a subtree whose paint does not change from frame to frame is recorded once
// and played back on later walks. The walk asks whether a node may be retained, obtains its
// record (reused while its key matches, else recorded anew by painting the node into a picture
// recorder) and plays it; under a time-driven walk moving records are drawn from the motion
// cache. The retained drawables re-enter the walk from inside recordings.
#pragma once

#include <array>
#include <cstdint>
#include <unordered_map>
#include <vector>

#include "gfx/picture.h"
#include "layout/box/box_services.h"
#include "scene/pictures/motion_cache.h"
#include "scene/walk/paint_walk.h"
#include "scene/pictures/retained_drawables.h"

namespace tarvo::render::scene {

constexpr std::int32_t kTimeDriven = 0x8000;
constexpr int kRetainedKeyValues = 16;
using RetainedKey = std::array<double, kRetainedKeyValues>;

// One retained record, held by the retained map and by every recording that placed it.
struct RetainedRecord : gfx::RefCounted {
  explicit RetainedRecord(MotionCache& cache) : motionCache(cache) {}
  ~RetainedRecord() override { motionCache.release(motion); }

  MotionCache& motionCache;
  std::int32_t slot = -1;
  RetainedKey key{};
  gfx::Ref<gfx::Picture> picture;
  gfx::Ref<gfx::Drawable> drawable;
  gfx::Rect bounds{};
  std::int32_t liveDraws = 0;
  std::int32_t paintedCount = 0;
  std::vector<std::int32_t> paintedImages;
  MotionValue motion;
  gfx::Matrix lastMatrix;
  bool lastMatrixValid = false;
};

// The per-slot records eligibility consults and the services playback uses, kept by other parts
// of the module. A part that keeps no record for a node answers "nothing" (the defaults), except
// the leaf validity tests, which answer "not retainable" until their leaves say otherwise.
class RetainedServices {
 public:
  virtual ~RetainedServices() = default;
  // The walk's raster query refuses the node.
  virtual bool rasterRefused(const WalkState&, std::int32_t) { return false; }
  // A valid raster-candidate record whose identity equals the node's.
  virtual bool liveRasterCandidate(std::int32_t) { return false; }
  virtual bool hasFilterOperations(std::int32_t) { return false; }
  virtual bool scrollIndicatorVisible(std::int32_t) { return false; }
  virtual bool fadingEdges(std::int32_t) { return false; }
  virtual bool hasInk(std::int32_t) { return false; }
  // The node's shadow list holds an elevation shadow (kind 4).
  virtual bool elevationShadow(std::int32_t) { return false; }
  // Kind 6: the text validity test holds and the setter's flag 8 is clear.
  virtual bool textRetainable(const WalkState&, std::int32_t) { return false; }
  // Kind 7: the image record is valid and made for the node's current size.
  virtual bool imageRetainable(const WalkState&, std::int32_t) { return false; }
  // Kind 8: the picture validity test holds.
  virtual bool pictureRetainable(const WalkState&, std::int32_t) { return false; }
  // The recording-canvas table entry of a canvas a script picture recorder records into.
  virtual box::RecordingCanvasEntry* recordingCanvas(const gfx::Canvas*) { return nullptr; }
};

// The retained map with recording, playback, the retained drawables' re-entry into the walk,
// and the walk's retained hooks.
class RetainedPaths {
 public:
  RetainedPaths(const PaintWalkContext& context, PaintWalk& walker, WalkServices& paint, RetainedServices& services,
                MotionCache& motion);
  RetainedPaths(const RetainedPaths&) = delete;
  RetainedPaths& operator=(const RetainedPaths&) = delete;

  bool eligible(const WalkState& state, std::int32_t slot, double inheritedStamp);
  RetainedKey key(const WalkState& state, std::int32_t slot, double originX, double originY, double cullOffsetX,
                  double cullOffsetY, double inheritedStamp) const;
  static bool keysMatch(const WalkState& state, const RetainedKey& a, const RetainedKey& b);
  // The node's record (reused when its key matches, else recorded now).
  gfx::Ref<RetainedRecord> record(WalkState& state, std::int32_t slot, std::int32_t kind, double originX,
                                  double originY, double cullOffsetX, double cullOffsetY, double inheritedStamp);
  // Plays a record onto canvas (none: only its painted-image list is replayed when counting).
  void play(WalkState& state, gfx::Canvas* canvas, RetainedRecord& record, bool count, double dx, double dy);
  // Plays a recorded drawable onto canvas: kept by the recording when canvas records for a
  // script, else run through a forwarding canvas so nested drawables draw at once.
  void forwardedPlay(gfx::Canvas* canvas, gfx::Drawable* drawable);

  // The walk's hooks.
  bool playRetained(WalkState& state, std::int32_t slot, std::int32_t kind, double originX, double originY,
                    double cullOffsetX, double cullOffsetY, double inheritedStamp);
  void recordNode(WalkState& state, std::int32_t slot, std::int32_t kind, double originX, double originY,
                  double cullOffsetX, double cullOffsetY, double inheritedStamp);
  void recordHidden(WalkState& state, const CullRect* cull, const PlacedNode& occluder,
                    const std::vector<PlacedNode>& hidden, double cullOffsetX, double cullOffsetY);

  // The retained drawables' playback.
  void playRecordDraw(gfx::Canvas* canvas, RetainedRecord& record, bool live);
  void playLiveDraw(gfx::Canvas* canvas, const LiveDraw::Fields& f);
  void playOccludedDraw(gfx::Canvas* canvas, const OccludedDraw::Fields& f);

  const std::unordered_map<std::int32_t, gfx::Ref<RetainedRecord>>& map() const { return map_; }
  void clear() { map_.clear(); }
  ForwardingCanvas* activeForwarding() const { return c_.globals.activeForwarding; }
  // Notes a draw for draw inspection (slot negative: the current host).
  void inspect(gfx::Canvas* canvas, std::int32_t slot, const char* label, std::uint32_t identity, const gfx::Rect& ink);
  MotionCache& motion() { return motion_; }
  WalkCallbacks& callbacks() { return callbacks_; }

 private:
  PaintWalkContext c_;
  PaintWalk& walker_;
  WalkServices& paint_;
  RetainedServices& services_;
  MotionCache& motion_;
  std::unordered_map<std::int32_t, gfx::Ref<RetainedRecord>> map_;
  WalkCallbacks callbacks_;
};

}  // namespace tarvo::render::scene
