/*
 * Decides, for one host node at a time, whether its earlier drawing can be used again, and then
 * paints it. decide builds a fresh frame record and compares it with the one committed in the
 * host's binding; the outcome and the fields it sets in HostVisit steer the rest. path reads
 * recordResult, settles the host and composites it, while replay reads moved and scaleChanged and
 * plays back the binding's draw list. Both need decide to have run first, and both share the
 * binding, the host's state block and the draw inspection context. Child nodes go back into the
 * walker from either road.
 */
#include "scene/hosts/host_paint.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "runtime/fatal.h"
#include "scene/walk/paint_queries.h"

namespace tarvo::render::scene {
namespace {

namespace g = geometry;

constexpr std::uint32_t kTreeProjective = 0x10;
constexpr std::uint32_t kTreeDamageOutsets = 0x100000;
constexpr std::uint32_t kPaintClipChildren = 0x40;

constexpr std::int32_t kWalkForced = 0x8;
constexpr std::int32_t kWalkTraceAll = 0x1000;
constexpr std::int32_t kWalkNoCapture = 0x2000;
// The mask holds kWalkTimeDriven and kWalkNoCapture together, so comparing the masked flags with
// kWalkTimeDriven asks for the first bit set and the second clear. Flags 0x8000 pass; 0xA000 do
// not.
constexpr std::int32_t kWalkTimeDrivenMask = 0xA000;
constexpr std::int32_t kWalkTimeDriven = 0x8000;
constexpr std::int32_t kWalkHostFrames = 0x20000;
constexpr std::int32_t kWalkFirstBit = 0x1;

constexpr std::int32_t kRecordedNow = 0x100000;
constexpr std::int32_t kRecordReasons = 0x5C;
constexpr std::int32_t kRecordBit21 = 1 << 21;
constexpr std::int32_t kRecordBit22 = 1 << 22;

constexpr std::int32_t kVisitForced = 16;
constexpr std::int32_t kVisitHandBack = 48;

// Census positions are byte offsets into an array of 8-byte counters, and the reasons in decide
// are multiples of 8 for that purpose. Reason 8 lands on byte 64, counter 8; reason 64 on byte
// 120, counter 15.
constexpr int kCensusComposites = 40;
constexpr int kCensusReasonBase = 56;

using Record = std::array<double, kFrameRecordDoubles>;

// NaN agrees with NaN: a record field that stays NaN has not changed.
bool same(double a, double b) { return a == b || (std::isnan(a) && std::isnan(b)); }

// Both ends of the range are included, so agree(a, b, 8, 10) compares three fields.
bool agree(const Record& a, const Record& b, int first, int last) {
  for (int i = first; i <= last; ++i) {
    if (!same(a[static_cast<std::size_t>(i)], b[static_cast<std::size_t>(i)])) return false;
  }
  return true;
}

void copyFields(Record& to, const Record& from, int first, int last) {
  std::copy(from.begin() + first, from.begin() + last + 1, to.begin() + first);
}

// Turns NaN and both infinities into 0, so that they never reach the state block through the
// scroll values.
double finiteOrZero(double v) { return std::isfinite(v) ? v : 0; }

// The node's own transform (identity without the transform flag).
WalkMatrix nodeTransform(const double* geo, std::uint32_t treeFlags) {
  // Matrices are row by row: 2 and 5 hold the translation, and 6 to 8 the bottom row, which is 0,
  // 0, 1 without perspective.
  if ((treeFlags & kTreeProjective) == 0) return {1, 0, 0, 0, 1, 0, 0, 0, 1};
  WalkMatrix m{};
  for (int i = 0; i < 9; ++i) m[static_cast<std::size_t>(i)] = geo[g::kMatrix + i];
  return m;
}

bool hasPerspective(const WalkMatrix& m) { return m[6] != 0 || m[7] != 0 || m[8] != 1; }

bool pureTranslation(const WalkMatrix& m) {
  return m[0] == 1 && m[1] == 0 && m[3] == 0 && m[4] == 1 && !hasPerspective(m);
}

}  // namespace

// Gathers what the host's drawing depends on. The order of the fields matters, because decide
// compares them by index range and each range leads to its own reason: a value placed in another
// range changes whether a difference means a move or a new recording. Fields left unset stay 0
// from the initializer.
Record HostPaint::frameRecord(WalkState& state, std::int32_t slot, const NodePaintRect& rect, const CullRect* cull,
                              double originX, double originY, double cullOffsetX, double cullOffsetY) {
  const SceneArrays& scene = c_.scene;
  const double* geo = scene.geometryOf(slot);
  const std::uint32_t treeFlags = scene.node(slot).flags;
  const std::uint32_t paintFlags = scene.node(slot).paintFlags;
  const WalkMatrix own = nodeTransform(geo, treeFlags);
  const bool transformed = (treeFlags & kTreeProjective) != 0;
  WalkMatrix about{};
  if (transformed) about = transformAbout(geo, rect.x, rect.y);
  // The total includes the node's own transform, taken about the rect's corner; the canvas matrix
  // below leaves it out. Without the transform flag the two are equal.
  const WalkMatrix total = canvasNodeMatrix(*state.canvas, transformed ? &about : nullptr);
  const WalkMatrix canvas = canvasNodeMatrix(*state.canvas, nullptr);
  const bool perspective = hasPerspective(own);

  Record r{};
  r[0] = total[0], r[1] = total[1], r[2] = total[3], r[3] = total[4];
  r[4] = own[0], r[5] = own[1], r[6] = own[3], r[7] = own[4];
  r[8] = total[6], r[9] = total[7], r[10] = total[8];
  r[11] = geo[g::kScrollX], r[12] = geo[g::kScrollY];
  r[13] = geo[g::kContentZoom];
  // The node's own translation is stored in one of two places. With perspective it goes to 14 and
  // 15, where a change forces a reason; otherwise it goes to 40 and 41, among the place fields. A
  // plain shift by 5 gives r[40] = 5 and r[14] = 0, so it can still count as a move.
  r[14] = perspective ? own[2] : 0, r[15] = perspective ? own[5] : 0;
  r[16] = own[6], r[17] = own[7], r[18] = own[8];
  r[19] = static_cast<double>(treeFlags), r[20] = static_cast<double>(paintFlags);
  r[21] = state.deviceScale, r[22] = state.canvasWidth, r[23] = state.canvasHeight;
  r[24] = state.appearance, r[25] = state.contentTime;
  r[26] = slot;
  r[27] = canvas[2], r[28] = canvas[5];
  r[29] = originX, r[30] = originY;
  r[31] = cullOffsetX, r[32] = cullOffsetY;
  // Field 33 tells a missing cull rect from one whose edges are all 0.
  if (cull != nullptr) {
    r[33] = 1;
    r[34] = cull->left, r[35] = cull->top, r[36] = cull->right, r[37] = cull->bottom;
  }
  r[38] = rect.x, r[39] = rect.y;
  r[40] = perspective ? 0 : own[2], r[41] = perspective ? 0 : own[5];
  r[42] = geo[g::kOpacity];
  r[43] = rect.width, r[44] = rect.height;
  return r;
}

// Copies the host's stamps and entries into the form hostContentValid takes and reports whether it
// returned a match. A slot without a binding, or a binding whose host is gone, has no valid
// content.
bool HostPaint::contentValid(const WalkState& state, std::int32_t slot) {
  const HostBinding* binding = hosts_.findBinding(slot);
  const Host* host = binding != nullptr ? hosts_.find(binding->hostId) : nullptr;
  if (host == nullptr) return false;
  HostContentRecord record;
  record.stamped = host->stamped != 0;
  record.compositing = host->compositing != 0;
  record.stamp = host->stamps;
  record.entries.reserve(host->entries.size());
  for (const HostEntry& e : host->entries) record.entries.push_back({e.kind, e.node});
  return hostContentValid(state.activeFlags(), state.appearance, state.contentTime, state.deviceScale, c_.scene, slot,
                          &record) != nullptr;
}

void HostPaint::countCensus(WalkState& state, int byteOffset) {
  if (state.census != nullptr) state.census[byteOffset / 8] += 1;
}

// The slot is appended exactly as given. Hosts are passed as ~slot, so slot 5 becomes -6 and slot
// 0 becomes -1; a plain minus sign could not mark slot 0.
void HostPaint::appendPainted(std::int32_t slot) { c_.globals.paintedImages.append(slot); }

// Returns kContinueWithout when the draw list can be replayed, kContinueWithRecord when the
// content is valid and must be composited, and kReturn when the node has already been handed to
// the walker. The visit's moved and scaleChanged are set only for the first outcome, recordResult
// only for the second.
HostDecision HostPaint::decide(WalkState& state, std::int32_t slot, const NodePaintRect& rect, HostVisit& visit) {
  const std::int32_t flags = state.activeFlags();
  const bool forced = (flags & kWalkForced) != 0;
  const Record now =
      frameRecord(state, slot, rect, visit.cull, visit.originX, visit.originY, visit.cullOffsetX, visit.cullOffsetY);
  HostBinding& binding = hosts_.binding(slot);
  const Record& committed = binding.committed;

  // Why the host cannot simply move: the first rule that applies gives the reason; none leaves
  // the moved road.
  int reason = 0;
  if (forced) {
    reason = 8;
  } else if (state.walkTime >= binding.expiry) {
    reason = 16;
  } else if (binding.valid != 1) {
    reason = 24;
  } else if (!agree(committed, now, 8, 10)) {
    reason = 32;
  } else if (!agree(committed, now, 11, 15)) {
    reason = 40;
  } else if (!agree(committed, now, 16, 18)) {
    reason = 32;
  } else if (!agree(committed, now, 19, 20)) {
    reason = 48;
  } else if (!agree(committed, now, 21, 25)) {
    reason = 56;
  } else {
    // A host that is not plain must match in place as well, fields 26 to 44, and in its canvas
    // key. It can therefore be replayed only where it already stands; a plain host skips this test
    // and may move.
    if (binding.plain == 0) {
      bool keyed = agree(committed, now, 26, 44);
      if (keyed) {
        CanvasKey key;
        hosts_.captureKey(key, state.canvas, slot, rect.x, rect.y);
        keyed = CompositorHosts::keysEqual(key, binding.key);
      }
      if (!keyed) reason = 64;
    }
    if (reason == 0) {
      // Flat means that neither the total nor the node's own matrix has perspective. A plain, flat
      // host may change its scale or position; otherwise the key must be valid and the linear
      // parts in 0 to 7 unchanged.
      const bool flat = now[8] == 0 && now[9] == 0 && now[10] == 1 && now[16] == 0 && now[17] == 0 && now[18] == 1;
      const bool movable = (binding.plain != 0 && flat) || (binding.key.valid != 0 && agree(committed, now, 0, 7));
      if (!movable) reason = 32;
    }
  }

  // The moved road: the cached operations are drawn at the new place by the host replay.
  if (reason == 0) {
    const bool scaleSame = agree(committed, now, 0, 7);
    const bool placeSame = agree(committed, now, 27, 44);
    visit.scaleChanged = scaleSame ? 0 : 1;
    // The new scale becomes the committed one at once, since this road makes no new record. The
    // key was captured under the old scale, so it is marked invalid and can no longer justify a
    // replay by itself.
    if (!scaleSame) {
      copyFields(binding.committed, now, 0, 7);
      binding.key.valid = 0;
    }
    if (scaleSame && placeSame) {
      visit.moved = 0;
    } else {
      // Set for a change of scale as well as of place, so that replay settles the host again. Only
      // the place fields are copied, because 8 to 25 have just been found equal.
      visit.moved = 1;
      copyFields(binding.committed, now, 27, 44);
    }
    return HostDecision::kContinueWithout;
  }

  // Count the reason; the latest record is what the next commit makes the committed one.
  countCensus(state, kCensusReasonBase + reason);
  // A forced walk leaves the binding's latest record and state untouched, so it does not affect
  // what later walks compare against.
  if (!forced) {
    binding.latest = now;
    binding.state = 1;
  }

  // Reuse content that is still valid.
  if (contentValid(state, slot)) {
    // Zero means nothing was recorded on this visit, so path and settle see none of the record
    // bits.
    visit.recordResult = 0;
    return HostDecision::kContinueWithRecord;
  }

  // Otherwise ask the script to record the host's content now.
  Host* host = hosts_.find(binding.hostId);
  // Recording calls into the script, so it is skipped on a forced walk and for a host that is
  // already compositing.
  if (!forced && host != nullptr && host->compositing == 0) {
    const SceneArrays& scene = c_.scene;
    const double* geo = scene.geometryOf(slot);
    const std::uint32_t treeFlags = scene.node(slot).flags;
    const std::uint32_t paintFlags = scene.node(slot).paintFlags;
    const WalkMatrix own = nodeTransform(geo, treeFlags);
    const bool translation = pureTranslation(own);
    const bool clipChildren = (paintFlags & kPaintClipChildren) != 0;
    // A pure translation lets the cull rect carry over: its shift is added to the cull offsets and
    // an existing cull counts as a clip. With cull offset 10 and a shift of 5, the offset passed
    // is 15. Under another transform the cull is not counted, and only the clip-children flag asks
    // for a clip.
    const std::int32_t clip = (translation ? (visit.cull != nullptr || clipChildren) : clipChildren) ? 1 : 0;
    const double offsetX = visit.cullOffsetX + (translation ? own[2] : 0);
    const double offsetY = visit.cullOffsetY + (translation ? own[5] : 0);
    const std::int32_t result = c_.imports.walkRecord(slot, rect.x, rect.y, rect.x - geo[g::kScrollX],
                                                      rect.y - geo[g::kScrollY], offsetX, offsetY, clip, flags);
    if ((result & kRecordedNow) != 0) {
      // The script may have disposed the host while recording.
      if (Host* recorded = hosts_.find(hosts_.binding(slot).hostId)) recorded->lastReasons = result & kRecordReasons;
      // The script's word is not enough: the new content has to pass the same validity test as
      // reused content, and if it fails the node goes to the visit path below.
      if (contentValid(state, slot)) {
        visit.recordResult = result;
        return HostDecision::kContinueWithRecord;
      }
    }
  }

  // Failing both, hand the node back to the script's visit path.
  --state.paintedNodes;
  walker_.visitNode(state, slot, forced ? kVisitForced : kVisitHandBack, visit.cull, visit.originX, visit.originY,
                    visit.cullOffsetX, visit.cullOffsetY);
  return HostDecision::kReturn;
}

// Passes the host's current rect, clip and damage outsets to settlePass and returns its result
// bits, which path and replay test. The clip pointer refers to a local copy, so it is good only
// for the length of that call.
std::int32_t HostPaint::settle(WalkState& state, Host& host, std::int32_t slot, const NodePaintRect& rect,
                               const HostVisit& visit, std::int32_t recordResult) {
  HostRect outsets{};
  const std::uint32_t treeFlags = c_.scene.node(slot).flags;
  // Outsets stay zero for an empty rect or a node without the flag; the service is not asked then.
  if (rect.width > 0 && rect.height > 0 && (treeFlags & kTreeDamageOutsets) != 0) {
    double out[4] = {0, 0, 0, 0};
    services_.damageOutsets(slot, out, rect.width, rect.height);
    outsets = {out[0], out[1], out[2], out[3]};
  }
  HostRect cull{};
  const HostRect* clip = nullptr;
  if (visit.cull != nullptr) {
    cull = {visit.cull->left, visit.cull->top, visit.cull->right, visit.cull->bottom};
    clip = &cull;
  }
  const TraceContext trace{state.damageAccumulator, state.canvasWidth, state.canvasHeight,
                           (state.activeFlags() & kWalkTraceAll) != 0};
  // The mode is 2 without a walk clip and 6 with one, plus 1 if the record result has bit 22. A
  // clipped walk with that bit gives 7.
  const std::int32_t mode = (state.clip != nullptr ? 6 : 2) + ((recordResult & kRecordBit22) != 0 ? 1 : 0);
  return hosts_.settlePass(&host, slot, clip, outsets, trace, mode, rect.x, rect.y, rect.width, rect.height,
                           state.deviceScale);
}

// Fills the first twelve values of the state block: nine for the canvas matrix, one for opacity
// and a final pair. The pair comes from the previous host's settled values if present, otherwise
// from the node's scroll position. replay calls this before settle, so the pair is read as it
// stood before the new pass.
void HostPaint::writeState(WalkState& state, std::int32_t slot, const Host* previous) {
  const WalkMatrix total = canvasNodeMatrix(*state.canvas, nullptr);
  double* block = hosts_.state();
  std::copy(total.begin(), total.end(), block);
  const double* geo = c_.scene.geometryOf(slot);
  block[9] = geo[g::kOpacity];
  if (previous != nullptr && previous->settle.present != 0) {
    block[10] = previous->settle.pair[0];
    block[11] = previous->settle.pair[1];
  } else {
    block[10] = finiteOrZero(geo[g::kScrollX]);
    block[11] = finiteOrZero(geo[g::kScrollY]);
  }
}

// Gives each cached value back to the motion cache, last entry first, before clearing the list.
// Without a cache there is nothing to release to, and the list is still emptied.
void HostPaint::releaseMotion(HostBinding& binding) {
  if (MotionCache* cache = hosts_.motionCache()) {
    for (auto it = binding.motion.rbegin(); it != binding.motion.rend(); ++it) cache->release(it->value);
  }
  binding.motion.clear();
}

// Returns false when the picture was not drawn from a motion image, in which case replay draws the
// picture itself. With anyPicture false, only a picture that already has an image in this binding
// goes further, so an unchanged host does not start new ones.
bool HostPaint::motionDraw(WalkState& state, std::int32_t slot, const gfx::Ref<gfx::Picture>& picture, bool anyPicture,
                           double x, double y) {
  HostBinding* binding = hosts_.findBinding(slot);
  MotionCache* cache = hosts_.motionCache();
  if (binding == nullptr || cache == nullptr) return false;
  if (!anyPicture) {
    const bool hasImage = std::any_of(binding->motion.begin(), binding->motion.end(), [&](const MotionEntry& m) {
      return m.picture.get() == picture.get() && m.value.image;
    });
    if (!hasImage) return false;
  }
  MotionValue& value = MotionCache::entry(binding->motion, picture);
  const gfx::Rect cull = picture->cullRect();
  return cache->draw(state, value, {picture.get(), cull.left, cull.top, cull.right, cull.bottom}, x, y);
}

// Walks a child's subtree from the host's content origin. That origin is the rect minus the host's
// scroll, plus the positions of the nodes between host and child; the child's own position is not
// added here. With rect.x 100, scroll 30 and one ancestor at 12, x is 82. The stamp passed on is
// the largest along the way, and fmax ignores a NaN if the other value is a number.
void HostPaint::paintChild(WalkState& state, std::int32_t host, std::int32_t child, const NodePaintRect& rect,
                           const HostVisit& visit) {
  const SceneArrays& scene = c_.scene;
  const double* hostGeo = scene.geometryOf(host);
  double x = rect.x - hostGeo[g::kScrollX], y = rect.y - hostGeo[g::kScrollY];
  double stamp = visit.stamp;
  // The positions of the child's ancestors below the host, and their subtree stamps.
  for (std::int32_t a = child >= 0 ? scene.node(child).parent : -1; a >= 0 && a != host; a = scene.node(a).parent) {
    const double* geo = scene.geometryOf(a);
    x += geo[g::kX];
    y += geo[g::kY];
    stamp = std::fmax(stamp, geo[g::kSubtreeStamp]);
  }
  walker_.subtree(state, child, visit.childCull, 1, x, y, visit.cullOffsetX, visit.cullOffsetY, stamp);
}

// Composites a host whose content decide found valid. The steps build on each other: settling
// yields bits for the flag word, the blocks and callbacks must be in place before the host frame
// and the composite, and the inspection context is put back last.
void HostPaint::path(WalkState& state, std::int32_t slot, const NodePaintRect& rect, HostVisit& visit) {
  HostBinding& binding = hosts_.binding(slot);
  Host* host = hosts_.find(binding.hostId);
  if (host == nullptr) return;  // the reuse check found it; a script may have disposed it since
  const std::int32_t flags = state.activeFlags();
  const std::int32_t recordResult = visit.recordResult;

  // Settle the host, with its damage outsets, before its input and state blocks are written.
  const std::int32_t settled = settle(state, *host, slot, rect, visit, recordResult);

  // The input block and the first twelve values of the state block.
  double* in = hosts_.input();
  const double* geo = c_.scene.geometryOf(slot);
  // Starts from the reasons of the last recording. decide stores them masked with 0x5C, which
  // shares no bit with those added below. For reasons 0x4, settled 0xE and a record result without
  // bit 21, the settled bits add 0x2 and 0x1000, giving 0x1006 before the other tests.
  std::int32_t word = host->lastReasons;
  if ((recordResult & kRecordBit21) != 0) word |= 0x1;
  if ((settled & 0x2) != 0) word |= 0x2;
  if (geo[g::kOpacity] != 1) word |= 0x20;
  if ((c_.scene.node(slot).paintFlags & kPaintClipChildren) != 0) word |= 0x200;
  if ((flags & kWalkHostFrames) != 0) word |= 0x800;
  if ((settled & 0x4) != 0 && (settled & 0x8) != 0 && (recordResult & kRecordBit21) == 0) word |= 0x1000;
  if (state.clip != nullptr) word |= 0x2000;
  in[host_input::kX] = rect.x;
  in[host_input::kY] = rect.y;
  in[host_input::kViewportWidth] = rect.width;
  in[host_input::kViewportHeight] = rect.height;
  in[host_input::kFallbackScale] = state.deviceScale;
  in[host_input::kTime] = state.walkTime;
  in[host_input::kFlags] = word;
  in[host_input::kNode] = slot;
  // Without a walk clip an empty rect is written; bit 0x2000 in the flag word tells it from a real
  // clip.
  const CullRect clip = state.clip != nullptr ? *state.clip : CullRect{};
  in[host_input::kClipLeft] = clip.left;
  in[host_input::kClipTop] = clip.top;
  in[host_input::kClipRight] = clip.right;
  in[host_input::kClipBottom] = clip.bottom;
  writeState(state, slot, nullptr);

  // Child entries paint through the walk.
  const std::int32_t hostId = host->id;
  // The callback finds the host again by id and checks the entry index on each call, because the
  // script may have disposed the host or changed its entries. The rect and visit are copied, but
  // state is held by reference and must outlive any call.
  hosts_.callbackSlots().entryNodeWalk = [this, &state, slot, rect, visit, hostId](std::int32_t entry) {
    Host* h = hosts_.find(hostId);
    if (h == nullptr || entry < 0 || static_cast<std::size_t>(entry) >= h->entries.size()) return;
    paintChild(state, slot, h->entries[static_cast<std::size_t>(entry)].node, rect, visit);
  };

  // Draw inspection names this host; motion images live only while time drives the walk.
  DrawInspection& inspection = c_.globals.inspection;
  const InspectionContext saved = inspection.context();
  if (inspection.armed()) {
    // A host is traced only if its surroundings are: the outer context must itself be traced or
    // name no host. A host nested in an untraced one stays untraced.
    const bool traced = state.recording == 0 && (flags & kWalkNoCapture) == 0 && (saved.traced != 0 || saved.host < 0);
    inspection.context() = {state.walkTime, slot, static_cast<std::uint8_t>(traced ? 1 : 0)};
  }
  const bool timeDriven = (flags & kWalkTimeDrivenMask) == kWalkTimeDriven;
  if (!timeDriven) {
    releaseMotion(binding);
  } else if (host->sameTransform == 0 && !state.canvas->getTotalMatrix().hasPerspective()) {
    // Pictures drawn from motion images; without a settled change only those that have one.
    const bool anyPicture = (settled & 0x2) != 0;
    hosts_.callbackSlots().motionEntryDraw = [this, &state, slot, hostId, anyPicture](std::int32_t entry, double x,
                                                                                      double y) {
      Host* h = hosts_.find(hostId);
      if (h == nullptr || entry < 0 || static_cast<std::size_t>(entry) >= h->entries.size()) return false;
      const HostEntry& e = h->entries[static_cast<std::size_t>(entry)];
      return e.picture && motionDraw(state, slot, e.picture, anyPicture, x, y);
    };
  }

  // Whether the script's host frame is entered.
  bool enter = !host->entries.empty();
  if (enter) {
    int opaquePictures = 0, scripts = 0, children = 0;
    bool allOpaquePictures = true;
    for (const HostEntry& e : host->entries) {
      // Recording gives entries no opaque byte: no picture entry counts as opaque.
      const bool opaque = false;
      opaquePictures += opaque ? 1 : 0;
      scripts += e.kind == host_entry_kind::kScript ? 1 : 0;
      children += e.kind == host_entry_kind::kChild ? 1 : 0;
      if (!opaque) allOpaquePictures = false;
    }
    // No entry counts as opaque here, so at least two script entries are needed. One script and
    // three pictures do not enter; two scripts and a picture do, provided there are recorded
    // reasons, no child entries, and the quiet time has passed. The host-frames flag or an
    // existing host image lifts the quiet-time condition.
    if (opaquePictures == 0 && scripts < 2) enter = false;
    if ((host->lastReasons & kRecordReasons) == 0) enter = false;
    if (children > 0) enter = false;
    if (allOpaquePictures) enter = false;
    if ((flags & kWalkHostFrames) == 0 && !host->image && state.walkTime - host->lastChange < hosts_.config().quietTime)
      enter = false;
  }
  if (enter) {
    const WalkMatrix total = canvasNodeMatrix(*state.canvas, nullptr);
    // The square root of the area factor gives one scale for both axes: stretching by 2 and 8
    // gives 4, and a rotation leaves it unchanged. A collapsed matrix gives 0, which, like a value
    // that is not finite, is replaced by the device scale.
    const double det = std::sqrt(std::fabs(total[0] * total[4] - total[1] * total[3]));
    const double scale = std::isfinite(det) && det != 0 ? det : state.deviceScale;
    std::int32_t frameFlags = 0;
    if ((c_.scene.node(slot).paintFlags & kPaintClipChildren) != 0) frameFlags |= 0x1;
    if ((flags & kWalkFirstBit) != 0) frameFlags |= 0x2;
    if (visit.childCull != nullptr) frameFlags |= 0x4;
    const double offsetX = visit.cullOffsetX, offsetY = visit.cullOffsetY;
    c_.imports.walkHostFrame(slot, rect.x, rect.y, rect.width, rect.height, rect.x - geo[g::kScrollX],
                             rect.y - geo[g::kScrollY], offsetX, offsetY, frameFlags, scale);
  }

  // The composite, the painted-image note, and the end of the frame.
  const std::int32_t result = hosts_.compositePass(*host, hosts_.canvasHandle(state.canvas), 0);
  appendPainted(~slot);
  if (enter) c_.imports.walkHostFrameEnd();

  // Census, continuing hosts, and a binding the composite did not keep.
  countCensus(state, kCensusComposites);
  if ((result & 0x2) != 0) {
    if (std::vector<std::int32_t>* continues = services_.hostContinues()) continues->push_back(slot);
  }
  if ((result & 0x1) == 0) {
    // The binding is looked up again, and reset only if it still exists.
    if (HostBinding* b = hosts_.findBinding(slot)) hosts_.bindingReset(*b);
  }

  // Draw inspection goes back to the context it had before this host.
  inspection.context() = saved;
}

// True only if the rect surely misses the clip. A missing clip, a NaN left edge, perspective or a
// corner that is not finite gives false, so the draw goes ahead. The corners are mapped by the
// matrix and divided by the scale before comparison. With an identity matrix, scale 2, x = 10 and
// a rect from 0 to 50, the span is 5 to 30; a clip starting at 30 is missed, since touching edges
// do not overlap.
bool HostPaint::rectOutsideClip(const CullRect* clip, const gfx::Matrix& matrix, const HostRect& rect, double scale,
                                double x, double y) {
  if (clip == nullptr || std::isnan(rect[0]) || matrix.hasPerspective()) return false;
  const double s = scale == 0 ? 1 : scale;
  const double xs[2] = {rect[0] + x, rect[2] + x}, ys[2] = {rect[1] + y, rect[3] + y};
  constexpr double kInf = std::numeric_limits<double>::infinity();
  double minX = kInf, maxX = -kInf, minY = kInf, maxY = -kInf;
  for (double px : xs) {
    for (double py : ys) {
      const gfx::Point p = matrix.mapXY(static_cast<float>(px), static_cast<float>(py));
      const double mx = p.x / s, my = p.y / s;
      if (!std::isfinite(mx) || !std::isfinite(my)) return false;
      minX = std::min(minX, mx), maxX = std::max(maxX, mx);
      minY = std::min(minY, my), maxY = std::max(maxY, my);
    }
  }
  return maxX <= clip->left || minX >= clip->right || maxY <= clip->top || minY >= clip->bottom;
}

// Draws a host from its binding's list instead of compositing it. If decide marked it as moved,
// its state is rewritten and settled first, and this needs a live host; an unmoved host goes
// straight to the draws.
void HostPaint::replay(WalkState& state, std::int32_t slot, const NodePaintRect& rect, HostVisit& visit) {
  const std::int32_t flags = state.activeFlags();
  // A moved host settles at its new place without a composite.
  if (visit.moved == 1) {
    HostBinding* binding = hosts_.findBinding(slot);
    Host* host = binding != nullptr ? hosts_.find(binding->hostId) : nullptr;
    if (host == nullptr) tarvo_native_fail("the paint walk moved a host without its composite");
    c_.globals.hostMoves += 1;
    writeState(state, slot, host);
    const std::int32_t settled = settle(state, *host, slot, rect, visit, 0);
    // Without bit 0x1 from the settle pass, the move counts as a change and restarts the quiet
    // time. At walk time 1000 with a quiet time of 200 the expiry becomes 1200, from which point
    // decide no longer replays. An infinite expiry stays infinite.
    if ((settled & 0x1) == 0) {
      host->lastChange = state.walkTime;
      if (std::isfinite(binding->expiry)) binding->expiry = state.walkTime + hosts_.config().quietTime;
    }
  }

  // Draw inspection names this host while its draws replay.
  DrawInspection& inspection = c_.globals.inspection;
  const InspectionContext saved = inspection.context();
  if (inspection.armed()) {
    const bool traced = state.recording == 0 && (flags & kWalkNoCapture) == 0 && (saved.traced != 0 || saved.host < 0);
    inspection.context() = {state.walkTime, slot, static_cast<std::uint8_t>(traced ? 1 : 0)};
  }

  HostBinding* binding = hosts_.findBinding(slot);
  if (binding != nullptr) {
    // Motion images live only while time drives the walk.
    const bool timeDriven = (flags & kWalkTimeDrivenMask) == kWalkTimeDriven;
    if (!timeDriven) releaseMotion(*binding);
    const bool motion = timeDriven && binding->sameTransform == 0 && !state.canvas->getTotalMatrix().hasPerspective();

    // The draw list in order, while no record re-enters the walk and changes it.
    gfx::Canvas& canvas = *state.canvas;
    const gfx::Matrix total = canvas.getTotalMatrix();
    // Painting a child can re-enter the walk and rebuild this list. The loop ends as soon as the
    // stamp differs, so that no index is applied to another list.
    const std::int32_t stamp = binding->listStamp;
    for (std::size_t i = 0; i < binding->draws.size() && binding->listStamp == stamp; ++i) {
      const HostDrawRecord& d = binding->draws[i];
      switch (d.kind) {
        case 1:
          if (rectOutsideClip(state.clip, total, d.rect, state.deviceScale, rect.x, rect.y)) break;
          // After a change of scale any picture may use a motion image; otherwise only those that
          // already have one. A successful motion draw replaces the plain one below.
          if (motion && d.picture && motionDraw(state, slot, d.picture, visit.scaleChanged != 0, rect.x, rect.y)) {
            break;
          }
          // The picture is drawn relative to the host, so the canvas moves to the rect's corner;
          // save and restore keep that shift from the next draw.
          canvas.save();
          canvas.translate(static_cast<float>(rect.x), static_cast<float>(rect.y));
          if (d.forwarded) {
            hosts_.forwardedPlay(&canvas, d.forwarded.get());
          } else if (d.picture) {
            hosts_.inspect(&canvas, -1, "layer-picture", d.picture->uniqueID(), d.picture->cullRect());
            canvas.drawPicture(d.picture.get());
          }
          canvas.restore();
          break;
        case 2:
          if (rectOutsideClip(state.clip, total, d.rect, state.deviceScale, rect.x, rect.y)) break;
          [[fallthrough]];
        // Shares the blit with kind 2 but skips the clip test. The image goes to its stored device
        // rect, with no shift added here.
        case 3:
          if (d.image) hosts_.cacheBlit(&canvas, d.image.get(), d.deviceRect);
          break;
        case 4: paintChild(state, slot, d.node, rect, visit); break;
        default: break;
      }
      // The draw may have removed the binding, and the loop condition reads through this pointer,
      // so it is fetched again first.
      binding = hosts_.findBinding(slot);
      if (binding == nullptr) break;
    }
  }

  // Note the painted host and restore draw inspection.
  appendPainted(~slot);
  inspection.context() = saved;
}

// Keeps the latest record current for a kind 5 node whose binding is not valid, without painting
// it. Forced walks, valid bindings and nodes without a paint rect are left alone. State 2 sets
// this record apart from one made by decide, which uses 1.
void HostPaint::culledRefresh(WalkState& state, std::int32_t slot, const CullRect* cull, double originX, double originY,
                              double cullOffsetX, double cullOffsetY) {
  if (slot < 0 || c_.scene.node(slot).kind != 5 || (state.activeFlags() & kWalkForced) != 0) return;
  HostBinding& binding = hosts_.binding(slot);
  if (binding.valid != 0) return;
  double r[4];
  if (!walker_.nodePaintRect(state, slot, r, originX, originY)) return;
  const NodePaintRect rect{r[0], r[1], r[2], r[3]};
  binding.latest = frameRecord(state, slot, rect, cull, originX, originY, cullOffsetX, cullOffsetY);
  binding.state = 2;
}

}  // namespace tarvo::render::scene
