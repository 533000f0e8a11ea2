/*
 * Keeps recordings of subtrees and replays them while their keys match. An eligible node goes
 * through record(), which reuses the slot's record or paints a new one, and then play() draws it
 * directly or through the motion cache. Inside a recording, nodes that cannot be retained and
 * siblings behind an occluder are placed as drawables. These come back through playLiveDraw and
 * playOccludedDraw into the walk that c_.globals.current points to, so that pointer must be set
 * whenever such a recording is played.
 */
#include "scene/pictures/retained_pictures.h"

#include <algorithm>
#include <cmath>

#include "gfx/picture_recorder.h"
#include "runtime/fatal.h"
#include "scene/node_geometry.h"
#include "scene/walk/paint_queries.h"

namespace tarvo::render::scene {
namespace {

namespace g = geometry;

// One shared bit with either mask is enough for eligible() to refuse the node.
constexpr std::uint32_t kUnretainedTreeFlags = 0x606004A0;
constexpr std::uint32_t kUnretainedPaintFlags = 0x22040400;
constexpr std::uint32_t kOpacityGroup = 0x100;
// These bits belong to the running walk. A re-entering drawable leaves them alone, and the key
// leaves them out so that they do not force a new record.
constexpr std::int32_t kKeptAtReentry = 0x18000;
constexpr std::int32_t kNoCulling = 0x2;
// Contains the kNoCulling bit, so either of its two bits turns the cover test off.
constexpr std::int32_t kNoCover = 0x2002;
// Census slots (doubles).
constexpr int kRecordsMade = 1, kPlayedDirectly = 2, kPlayedFromMotion = 3, kLiveReplayed = 4;

gfx::Rect everywhere() { return gfx::Rect::makeLTRB(-1000000, -1000000, 1000000, 1000000); }

// The walk fields a re-entering drawable replaces, put back when it is done.
struct ReentrySave {
  // The initialisers save the old values before the body replaces them. Flags are merged: a walk
  // with 0x8001 and a drawable with 0x10002 give 0x8002.
  ReentrySave(WalkState& w, gfx::Canvas* canvas, float alpha, std::int32_t flags)
      : walk(w), canvas(w.canvas), alpha(w.alpha), flags(w.flags) {
    w.canvas = canvas;
    w.alpha = alpha;
    w.flags = (w.flags & kKeptAtReentry) | (flags & ~kKeptAtReentry);
  }
  // Restoring here covers the early returns in the playback methods.
  ~ReentrySave() { restore(); }
  void restore() {
    walk.canvas = canvas;
    walk.alpha = alpha;
    walk.flags = flags;
  }
  WalkState& walk;
  gfx::Canvas* canvas;
  float alpha;
  std::int32_t flags;
};

}  // namespace

RetainedPaths::RetainedPaths(const PaintWalkContext& context, PaintWalk& walker, WalkServices& paint,
                             RetainedServices& services, MotionCache& motion)
    : c_(context), walker_(walker), paint_(paint), services_(services), motion_(motion) {
  // The callback holds this object's pointer, so the cache must not draw once this object is gone.
  // The cache does not know the node, hence slot -1.
  motion_.setInspection([this](gfx::Canvas* canvas, std::uint32_t identity, const gfx::Rect& ink) {
    inspect(canvas, -1, "motion-cache", identity, ink);
  });
}

// Decides whether a subtree may be kept as a recording. Everything it depends on must be no newer
// than its content, and nothing on it may need the live walk.
bool RetainedPaths::eligible(const WalkState& state, std::int32_t slot, double inheritedStamp) {
  if (state.alpha != 1.0f) return false;
  const TreeRecord& node = c_.scene.node(slot);
  const double* geo = c_.scene.geometryOf(slot);
  const double content = std::fmax(geo[g::kContentStampA], geo[g::kContentStampB]);
  const double own = node.kind >= 3 && node.kind <= 5 ? geo[g::kSubtreeStamp] : geo[g::kOwnStamp];
  // With content at 12, an own stamp of 12, an inherited stamp of 10 and a clock of 11 pass, while
  // an own stamp of 13 is refused. The test is written as a negation so that NaN also refuses.
  if (!(inheritedStamp <= content && own <= content && state.extentClock <= content)) return false;
  if (services_.rasterRefused(state, slot) || services_.liveRasterCandidate(slot)) return false;
  if ((node.flags & kUnretainedTreeFlags) != 0 || (node.paintFlags & kUnretainedPaintFlags) != 0) return false;
  if (services_.hasFilterOperations(slot)) return false;
  // An opacity below 1 or NaN refuses. At 1 the group has no effect and may be kept.
  if ((node.paintFlags & kOpacityGroup) != 0 && !(geo[g::kOpacity] >= 1)) return false;
  if (services_.scrollIndicatorVisible(slot) || services_.fadingEdges(slot) || services_.hasInk(slot) ||
      services_.elevationShadow(slot)) {
    return false;
  }
  switch (node.kind) {
    case 3:
    case 4: return true;
    case 6: return services_.textRetainable(state, slot);
    case 7: return (state.flags & 0x80) == 0 && services_.imageRetainable(state, slot);
    case 8: return services_.pictureRetainable(state, slot);
    default: return false;
  }
}

// The order of the values is relied on elsewhere: play() reads index 0 as the identity,
// playRetained() reads 7 and 8 as the origin, and keysMatch() skips 7 to 10. A new value must not
// shift these.
RetainedKey RetainedPaths::key(const WalkState& state, std::int32_t slot, double originX, double originY,
                               double cullOffsetX, double cullOffsetY, double inheritedStamp) const {
  const double* geo = c_.scene.geometryOf(slot);
  return {static_cast<double>(c_.scene.node(slot).identity),
          geo[g::kSubtreeStamp],
          inheritedStamp,
          state.extentClock,
          state.appearance,
          state.contentTime,
          state.deviceScale,
          originX,
          originY,
          cullOffsetX,
          cullOffsetY,
          state.canvasWidth,
          state.canvasHeight,
          static_cast<double>(state.activeFlags() & ~kKeptAtReentry),
          static_cast<double>(state.alpha),
          static_cast<double>(c_.stamps.boundsOf(slot))};
}

bool RetainedPaths::keysMatch(const WalkState& state, const RetainedKey& a, const RetainedKey& b) {
  // In a time-driven walk outside a recording, origin and cull offsets may differ, because
  // playRetained() moves the record into place. Scrolling from y = 100 to 90 then reuses the
  // record.
  const bool positionFree = state.recording == 0 && (state.flags & kTimeDriven) != 0;
  for (int i = 0; i < kRetainedKeyValues; ++i) {
    if (positionFree && i >= 7 && i <= 10) continue;
    // Written so that a NaN on either side counts as a difference and causes a new record.
    if (!(a[static_cast<std::size_t>(i)] == b[static_cast<std::size_t>(i)])) return false;
  }
  return true;
}

gfx::Ref<RetainedRecord> RetainedPaths::record(WalkState& state, std::int32_t slot, std::int32_t kind, double originX,
                                               double originY, double cullOffsetX, double cullOffsetY,
                                               double inheritedStamp) {
  const RetainedKey k = key(state, slot, originX, originY, cullOffsetX, cullOffsetY, inheritedStamp);
  // There is one record for each slot, and a mismatch replaces it at the end of this method.
  if (const auto found = map_.find(slot); found != map_.end() && keysMatch(state, found->second->key, k)) {
    return found->second;
  }

  gfx::Ref<RetainedRecord> made = gfx::makeRef<RetainedRecord>(motion_);
  made->slot = slot;
  made->key = k;
  if (state.census != nullptr) state.census[kRecordsMade] += 1;

  gfx::PictureRecorder recorder;
  // Painting works on a copy, so canvas, flags and counters of the outer walk stay as they were.
  // Only the fields reset below differ.
  WalkState local = state;
  const std::int32_t effective = state.activeFlags();
  // Indexed, so the picture's cull is its content: the motion cache images exactly that.
  local.canvas = recorder.beginRecording(everywhere(), true);
  local.flags = effective | kNoCulling;
  // Keeps the flags without the forced kNoCulling. Drawables placed in the recording store these,
  // so culling and the cover test can work again at playback.
  local.recordingFlags = effective;
  local.recording = 1;
  local.tracking = 0;
  // The outer canvas's clip says nothing about this recording, which must hold the whole subtree.
  local.deviceClipValid = 0;
  local.clip = nullptr;
  local.paintedNodes = 0;
  local.liveDraws = 0;
  local.recordedNodes = 0;
  WalkState* const previous = c_.globals.current;
  // Code that reads the current walk must see the copy while the subtree is painted. The old
  // pointer is put back once the recording is finished.
  c_.globals.current = &local;
  const std::int32_t imagesBefore = c_.globals.paintedImages.count();

  // Kind 4 paints nothing here, so its record is empty and counts as one node.
  if (kind != 4) {
    paint_.paintNode(local, slot, nullptr, kind, originX, originY, cullOffsetX, cullOffsetY, inheritedStamp);
    // Nodes painted here, nodes taken over from nested records, and this node: 2 painted and 3
    // nested give 6.
    made->paintedCount = local.paintedNodes + local.recordedNodes + 1;
    made->liveDraws = local.liveDraws;
  } else {
    made->paintedCount = 1;
  }

  // Takes the images noted since imagesBefore into the record, so that play() can report them on
  // each replay.
  made->paintedImages = c_.globals.paintedImages.takeAfter(imagesBefore);

  // Live draws have to run again at each playback, so the recording stays a drawable. Their extent
  // is not known beforehand, hence the unlimited bounds.
  if (made->liveDraws != 0) {
    made->drawable = recorder.finishRecordingAsDrawable();
    made->bounds = everywhere();
  } else {
    made->picture = recorder.finishRecordingAsPicture();
    if (made->picture) made->bounds = made->picture->cullRect();
  }
  c_.globals.current = previous;
  // Replaces the slot's older record. A RecordDraw still holding that one keeps its own reference.
  map_[slot] = made;
  return made;
}

// Draws a record moved by (dx, dy). With a null canvas it only updates the counts.
void RetainedPaths::play(WalkState& state, gfx::Canvas* canvas, RetainedRecord& record, bool count, double dx,
                         double dy) {
  const DrawInspection::HostScope inspecting(c_.globals.inspection, record.slot);
  const int saved = canvas != nullptr ? canvas->getSaveCount() : 0;
  const bool offset = dx != 0 || dy != 0;
  if (canvas != nullptr && offset) {
    canvas->save();
    canvas->translate(static_cast<float>(dx), static_cast<float>(dy));
    // Nested drawables store cull offsets relative to the record and add this offset back, so it
    // must grow with the translation and shrink again below.
    state.recordOffsetX += dx;
    state.recordOffsetY += dy;
  }
  // During a recording the counts are left out here, since recordNode() adds them to the outer
  // record.
  if (count && state.recording == 0) {
    state.paintedNodes += record.paintedCount;
    ++state.leafCount;
    c_.globals.paintedImages.append(record.paintedImages);
  }
  if (canvas != nullptr) {
    // The slot may have been given to another node since, so inspection names it only while the
    // identity still agrees.
    const bool matches = record.slot >= 0 && c_.scene.node(record.slot).identity == record.key[0];
    if (record.drawable) {
      if (matches) inspect(canvas, record.slot, "host-picture", record.drawable->getGenerationID(), record.bounds);
      forwardedPlay(canvas, record.drawable.get());
    } else if (record.picture) {
      const gfx::Matrix matrix = canvas->getTotalMatrix();
      bool moved = false;
      if (state.recording == 0) {
        // The first play counts as moved. Matrices seen while recording are not kept, as they do
        // not show where the picture lands on the final canvas.
        moved = !record.lastMatrixValid || !(matrix == record.lastMatrix);
        record.lastMatrix = matrix;
        record.lastMatrixValid = true;
      }
      bool drawn = false;
      if ((state.flags & kTimeDriven) != 0 && !matrix.hasPerspective()) {
        // A picture that has not moved and has no image is drawn directly, which saves making one.
        // Once an image exists it is used until the time-driven walks end.
        if (moved || record.motion.image) {
          const gfx::Rect cull = record.picture->cullRect();
          const MotionOperation op{record.picture.get(), cull.left, cull.top, cull.right, cull.bottom};
          gfx::Canvas* const walkCanvas = state.canvas;
          // The motion cache draws into state.canvas, which need not be the canvas passed in.
          state.canvas = canvas;
          drawn = motion_.draw(state, record.motion, op, 0, 0);
          state.canvas = walkCanvas;
          if (drawn && state.census != nullptr) state.census[kPlayedFromMotion] += 1;
        }
      } else {
        // Gives the image's bytes back to the shared budget once motion stops or perspective
        // appears.
        motion_.release(record.motion);
      }
      // Also reached when the cache declines, for instance because the budget is full.
      if (!drawn) {
        if (state.recording == 0 && state.census != nullptr) state.census[kPlayedDirectly] += 1;
        if (matches) inspect(canvas, record.slot, "retained-picture", record.picture->uniqueID(), record.bounds);
        canvas->drawPicture(record.picture.get());
      }
    }
  }
  if (canvas != nullptr && offset) {
    state.recordOffsetX -= dx;
    state.recordOffsetY -= dy;
  }
  if (canvas != nullptr) canvas->restoreToCount(saved);
}

void RetainedPaths::inspect(gfx::Canvas* canvas, std::int32_t slot, const char* label, std::uint32_t identity,
                            const gfx::Rect& ink) {
  DrawInspection& inspection = c_.globals.inspection;
  if (inspection.armed()) inspection.record(c_.scene, c_.globals.activeForwarding, canvas, slot, label, identity, ink);
}

void RetainedPaths::forwardedPlay(gfx::Canvas* canvas, gfx::Drawable* drawable) {
  // A canvas that is itself recording receives the drawable as an entry to run later. Any other
  // canvas runs it now, through a forwarding canvas that is active only for this draw.
  if (box::RecordingCanvasEntry* entry = services_.recordingCanvas(canvas)) {
    entry->continuousFillMark = 1;
    canvas->drawDrawable(drawable);
    return;
  }
  ForwardingCanvas forwarding(canvas, c_.globals.activeForwarding);
  drawable->draw(&forwarding);
}

bool RetainedPaths::playRetained(WalkState& state, std::int32_t slot, std::int32_t kind, double originX, double originY,
                                 double cullOffsetX, double cullOffsetY, double inheritedStamp) {
  if (!eligible(state, slot, inheritedStamp)) return false;
  // This reference keeps the record alive while it plays, even if its map entry is replaced.
  const gfx::Ref<RetainedRecord> held =
      record(state, slot, kind, originX, originY, cullOffsetX, cullOffsetY, inheritedStamp);
  // Zero for a fresh record. One made at y = 100 and now wanted at 90 moves by -10.
  play(state, state.canvas, *held, true, originX - held->key[7], originY - held->key[8]);
  return true;
}

void RetainedPaths::recordNode(WalkState& state, std::int32_t slot, std::int32_t kind, double originX, double originY,
                               double cullOffsetX, double cullOffsetY, double inheritedStamp) {
  // A node that cannot be retained becomes a LiveDraw, and the live count makes the enclosing
  // record a drawable.
  if (!eligible(state, slot, inheritedStamp)) {
    c_.stamps.setRetainedBoundary(slot, c_.scene.node(slot).identity);
    ++state.liveDraws;
    LiveDraw::Fields f;
    f.slot = slot;
    f.identity = c_.scene.node(slot).identity;
    f.originX = originX;
    f.originY = originY;
    // Stored relative to the record: 30 under a record offset of 10 becomes 20, and playback adds
    // the offset of that time.
    f.cullOffsetX = cullOffsetX - state.recordOffsetX;
    f.cullOffsetY = cullOffsetY - state.recordOffsetY;
    f.stamp = inheritedStamp;
    f.alpha = state.alpha;
    f.flags = state.recordingFlags;
    const gfx::Ref<LiveDraw> live = gfx::makeRef<LiveDraw>(*this, f);
    state.canvas->drawDrawable(live.get());
    return;
  }
  c_.stamps.setRetainedBoundary(slot, -1);
  // An only child is painted straight into the outer recording, without a record of its own.
  if (state.onlyChild != 0) {
    ++state.recordedNodes;
    if (kind != 4)
      paint_.paintNode(state, slot, nullptr, kind, originX, originY, cullOffsetX, cullOffsetY, inheritedStamp);
    return;
  }
  const gfx::Ref<RetainedRecord> held =
      record(state, slot, kind, originX, originY, cullOffsetX, cullOffsetY, inheritedStamp);
  // A record with live draws is counted when it plays, so only its live count goes up. The others
  // are counted now, and their RecordDraw gets live = false so that they are not counted twice.
  if (held->liveDraws != 0) {
    state.liveDraws += held->liveDraws;
  } else {
    state.recordedNodes += held->paintedCount;
    c_.globals.paintedImages.append(held->paintedImages);
  }
  const gfx::Ref<RecordDraw> placed = gfx::makeRef<RecordDraw>(*this, held, held->liveDraws != 0);
  state.canvas->drawDrawable(placed.get());
}

void RetainedPaths::recordHidden(WalkState& state, const CullRect* cull, const PlacedNode& occluder,
                                 const std::vector<PlacedNode>& hidden, double cullOffsetX, double cullOffsetY) {
  gfx::PictureRecorder nested;
  gfx::Canvas* const outer = state.canvas;
  // The hidden siblings go into a drawable of their own, so playback can skip them or run them as
  // one.
  state.canvas = nested.beginRecording(everywhere());
  for (const PlacedNode& h : hidden) {
    if (h.slot >= 0) walker_.subtree(state, h.slot, cull, 0, h.originX, h.originY, cullOffsetX, cullOffsetY, h.stamp);
  }
  state.canvas = outer;
  ++state.liveDraws;
  OccludedDraw::Fields f;
  f.occluder = occluder;
  f.occluderIdentity = c_.scene.node(occluder.slot).identity;
  f.hidden = hidden;
  f.hiddenDrawable = nested.finishRecordingAsDrawable();
  f.cullOffsetX = cullOffsetX - state.recordOffsetX;
  f.cullOffsetY = cullOffsetY - state.recordOffsetY;
  f.alpha = state.alpha;
  f.flags = state.recordingFlags;
  const gfx::Ref<OccludedDraw> placed = gfx::makeRef<OccludedDraw>(*this, std::move(f));
  state.canvas->drawDrawable(placed.get());
}

void RetainedPaths::playRecordDraw(gfx::Canvas* canvas, RetainedRecord& record, bool live) {
  WalkState* const walk = c_.globals.current;
  // Without a running walk there is no state to paint with.
  if (walk == nullptr) tarvo_native_fail("a retained draw escaped its paint walk");
  gfx::Canvas* const saved = walk->canvas;
  walk->canvas = canvas;
  play(*walk, canvas, record, live, 0, 0);
  walk->canvas = saved;
}

void RetainedPaths::playLiveDraw(gfx::Canvas* canvas, const LiveDraw::Fields& f) {
  WalkState* const walk = c_.globals.current;
  if (walk == nullptr) tarvo_native_fail("a live retained draw escaped its paint walk");
  // The slot now holds another node, so the recorded one is gone and nothing is drawn.
  if (c_.scene.node(f.slot).identity != f.identity) return;
  ReentrySave saved(*walk, canvas, f.alpha, f.flags);
  if (walk->census != nullptr) walk->census[kLiveReplayed] += 1;
  walker_.subtree(*walk, f.slot, nullptr, 1, f.originX, f.originY, f.cullOffsetX + walk->recordOffsetX,
                  f.cullOffsetY + walk->recordOffsetY, f.stamp);
}

void RetainedPaths::playOccludedDraw(gfx::Canvas* canvas, const OccludedDraw::Fields& f) {
  WalkState* const walk = c_.globals.current;
  if (walk == nullptr) tarvo_native_fail("an occluded draw escaped its paint walk");
  const std::int32_t occluder = f.occluder.slot;
  // If the occluder has been replaced, or this playback feeds another recording, nothing can be
  // said about cover and the siblings are drawn.
  if (c_.scene.node(occluder).identity == f.occluderIdentity && walk->recording == 0) {
    ReentrySave saved(*walk, canvas, f.alpha, f.flags);
    if ((f.flags & kNoCover) == 0) {
      double rect[4];
      // The order matters: nodePaintRect() fills rect before rectCoversDeviceClip() reads it.
      const bool covers = opaqueBox(c_.scene, occluder, walk->extentClock, walk->alpha, f.occluder.stamp,
                                    paint_.opaqueExtras(occluder)) &&
                          walker_.nodePaintRect(*walk, occluder, rect, f.occluder.originX, f.occluder.originY) &&
                          rectCoversDeviceClip(*canvas, c_.scene, occluder, rect[0], rect[1], rect[2], rect[3]);
      if (covers) {
        bool refresh = true;
        if (c_.globals.projectionTarget != 0 && c_.globals.projecting == 0) {
          if (f.hidden.empty()) return;
          // A hidden subtree with a projection source must still be painted while a projection
          // target waits, so it falls through to the playback at the end.
          refresh = std::none_of(f.hidden.begin(), f.hidden.end(), [&](const PlacedNode& h) {
            return h.slot >= 0 && subtreeHasProjectionSource(c_.scene, h.slot);
          });
        }
        if (refresh) {
          for (const PlacedNode& h : f.hidden) {
            // Each hidden entry counts as a leaf, even one without a slot. Only real slots are
            // refreshed.
            ++walk->leafCount;
            if (h.slot >= 0) {
              // The stored offsets are relative to the record, as for the live draw.
              paint_.culledHostRefresh(*walk, h.slot, nullptr, h.originX, h.originY,
                                       f.cullOffsetX + walk->recordOffsetX, f.cullOffsetY + walk->recordOffsetY);
            }
          }
          return;
        }
      }
    }
  }
  // Reached whenever cover could not be shown. The saved walk state has been put back by then, and
  // nested drawables set their own.
  forwardedPlay(canvas, f.hiddenDrawable.get());
}

}  // namespace tarvo::render::scene
