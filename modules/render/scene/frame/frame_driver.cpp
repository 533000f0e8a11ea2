/*
 * Runs one frame of the scene and returns a status saying how far it got. Time limits and watched
 * values are checked first; then scroll drives, scroll indicators and two animation passes around
 * a layout pass mark surfaces as needing paint and collect damage. Marked surfaces are painted,
 * and their present groups are gathered in a mask for one submit and one present. The config table
 * and the surface records carry state between steps and frames. An early return does not undo
 * steps already done.
 */
#include "scene/frame/frame_driver.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "layout/box/box_geometry.h"
#include "runtime/conversions.h"
#include "runtime/fatal.h"
#include "scene/node_geometry.h"

namespace tarvo::render::scene {
namespace {

namespace c = frame_config;
namespace s = frame_surface;
namespace g = geometry;

// Steps return this to let the frame continue. The callers test r >= 0, so it has to stay negative
// and distinct from every status a step returns.
constexpr std::int32_t kGoOn = -1;
constexpr std::uint32_t kHostWhole = 0x1000000;
constexpr std::int32_t kProjectionFlagsSet = 0x1 | 0x2 | 0x8;
constexpr std::int32_t kProjectionFlagsCleared = 0x2000;

// True for NaN and for both infinities, so pairChanged sees no change when a watched value goes
// from infinity to NaN.
bool nonFinite(double v) { return !std::isfinite(v); }

// Two non-finite values are the same; otherwise any difference (NaN against a number too).
bool pairChanged(double previous, double current) {
  if (nonFinite(previous) && nonFinite(current)) return false;
  return !(previous == current);
}

// floor(x + 0.5) of the drive's step count, saturated to 32 bits; NaN gives 0.
std::int32_t driveIndex(double value) { return toInt32(std::floor(value + 0.5)); }

// Empty is tested before unbounded, so a rectangle flagged as both adds no whole-surface damage.
DamageRect damageOf(const NodeRect& rect) {
  if (rect.empty) return DamageRect{};
  if (rect.unbounded) return DamageRect::whole();
  return DamageRect::of(rect.left, rect.top, rect.right, rect.bottom);
}

// A register read; a negative index reads 0.
double reg(const double* values, std::int32_t index) { return index < 0 ? 0.0 : values[index]; }

}  // namespace

// Adds damage but does not set kNeedsPaint; the callers set it on the surface themselves, even
// when the node has no rectangle to add.
void FrameDriver::addNodeDamage(std::int32_t accumulator, std::int32_t slot) {
  const DamageRect rect = damageOf(damageRect(p_.scene, slot));
  if (rect.valid) p_.damage.add(accumulator, 0, rect);
}

// The surface is flagged for painting even if the rectangle is invalid and adds no damage.
void FrameDriver::markSurface(int surface, std::int32_t accumulator, const DamageRect& rect) {
  if (rect.valid) p_.damage.add(accumulator, 0, rect);
  p_.frame.surface(surface)[s::kNeedsPaint] = 1;
}

// a is the frame time and b the present time. Time limits on the scene and the frame are compared
// with a's side of the clock, while stop, hand-over and repaint times of surfaces are compared
// with b.
std::int32_t FrameDriver::frame(double a, double b) {
  double* C = p_.frame.config();
  C[c::kProgramCheck] = 0;
  C[c::kDriveRanOut] = 0;
  if (C[c::kArmed] == 0 || !p_.scene.installed()) return frame_status::kNotArmed;

  FrameAnimation& animation = p_.services.animation();
  // classify indexes the per-entry tables by entry number, so more entries than the tables hold
  // would read and write past their end. The max keeps a negative count from becoming a huge
  // unsigned one.
  if (static_cast<std::size_t>(std::max(animation.entryCount(), 0)) > p_.frame.entryCount())
    tarvo_native_fail("an animated entry created while the native frame is armed");

  const std::size_t pairs = p_.frame.watchPairs();
  const double* watch = p_.frame.watch();
  // The block holds all previous values first and all current ones after them. With 3 pairs, value
  // 1 is compared with value 4.
  for (std::size_t k = 0; k < pairs; ++k) {
    if (pairChanged(watch[k], watch[pairs + k])) {
      C[c::kWatchStopped] = 1;
      return frame_status::kScriptFirst;
    }
  }

  Times t;
  t.frame = a;
  t.present = b;
  // With offset 0, base 1000, origin 500 and rate 0.5, a frame time of 516 gives 1000 + 16 * 0.5 =
  // 1008.
  t.scene = C[c::kSceneTimeOffset] + C[c::kClockBase] + (a - C[c::kClockOrigin]) * C[c::kClockRate];
  C[c::kSceneTime] = t.scene;
  if (t.scene >= C[c::kSceneTimeLimit] || a >= C[c::kFrameTimeLimit]) return frame_status::kScriptFirst;

  for (int i = 0; i < p_.frame.surfaceCount(); ++i) {
    if (b >= p_.frame.surface(i)[s::kStopTime]) return frame_status::kScriptFirst;
  }

  // Uses the present time plus the lead instead of the frame time, and leaves out the scene
  // offset. With the numbers above, no lead or shift and b = 532, it is 1000 + 0.5 * 32 = 1016.
  t.animation =
      C[c::kClockBase] + C[c::kClockRate] * (b + C[c::kPresentLead] - C[c::kDriveTimeShift] - C[c::kClockOrigin]);
  const std::int32_t check = animation.programCheck(t.animation);
  C[c::kProgramCheck] = check;
  if (check != 0) return frame_status::kScriptFirst;
  C[c::kAnimationTime] = t.animation;
  // Counted once all time and program checks have passed, so a frame that stopped above does not
  // add to it.
  C[c::kFrames] += 1;

  // Scroll positions move before the animation and layout passes, so both work with this frame's
  // geometry.
  if (const std::int32_t r = scrollDrives(t); r >= 0) return r;
  scrollIndicators(t);

  // Entries with class bit 1 are handled before layout and those with class bit 2 after it; each
  // pass has its own status for drives that finish.
  if (const std::int32_t r = classify(t, 1, frame_status::kAnimationFirst); r >= 0) return r;
  for (int l = 0; l < p_.frame.surfaceCount(); ++l) {
    if (!p_.services.layoutPass(l)) {
      C[c::kFailedLayoutSurface] = l;
      return frame_status::kLayoutFirst;
    }
  }
  if (const std::int32_t r = classify(t, 2, frame_status::kAnimationSecond); r >= 0) return r;

  // Readiness.
  if (p_.frame.surfaceCount() < 1) return frame_status::kNothingToPaint;
  bool someNeedPaint = false;
  for (int i = 0; i < p_.frame.surfaceCount(); ++i) {
    const double* S = p_.frame.surface(i);
    const double handOver = S[s::kHandOverTime];
    // Any surface that was painted and has reached its hand-over time ends the frame, even if it
    // needs no paint now.
    if (S[s::kPaintedFlag] != 0 && b >= handOver) return frame_status::kDeviceOrHandOver;
    if (S[s::kNeedsPaint] != 0) {
      if (b >= handOver) return frame_status::kDeviceOrHandOver;
      someNeedPaint = true;
    } else if (S[s::kRepaintArmed] != 0 && b >= S[s::kRepaintTime]) {
      return frame_status::kDeviceOrHandOver;
    }
  }
  if (!someNeedPaint) return frame_status::kNothingToPaint;

  // Asked after the check for surfaces to paint, so an idle frame does not touch the device.
  if (const std::int32_t r = deviceReadiness(); r >= 0) return r;

  // The second animation pass ran after the first layout and may have marked surfaces or requested
  // layout. Only the surfaces about to be painted are laid out again.
  for (int m = 0; m < p_.frame.surfaceCount(); ++m) {
    if (p_.frame.surface(m)[s::kNeedsPaint] != 0 && !p_.services.layoutPass(m)) {
      C[c::kFailedLayoutSurface] = m;
      return frame_status::kLayoutSecond;
    }
  }
  if (p_.frame.surfaceCount() < 1) {
    C[c::kPaintStages] += 1;
    return frame_status::kNothingToPaint;
  }
  C[c::kPaintStages] += 1;

  // Collects the present groups of the surfaces that were painted. It stays 0 when every marked
  // surface turned out to have no damage, and then nothing is submitted.
  std::uint32_t mask = 0;
  for (int u = 0; u < p_.frame.surfaceCount(); ++u) {
    if (p_.frame.surface(u)[s::kNeedsPaint] != 0) paintSurface(u, t, mask);
  }
  if (mask == 0) return frame_status::kNothingToPaint;

  GpuDeviceContext* context = p_.services.gpuContext();
  if (context == nullptr) return frame_status::kDeviceOrHandOver;
  const GpuSubmit submit = p_.services.gpuFrameSubmit(context);
  if ((submit.status & 1) != 0) C[c::kSubmitted] += 1;
  // The painted surfaces have had their kNeedsPaint settled already, so they are marked again with
  // whole damage for a later frame. This goes by present group: a surface sharing a group with a
  // painted one is marked too.
  if (submit.count > 0 || (submit.status & 2) != 0) {
    C[c::kResubmits] += 1;
    for (int i = 0; i < p_.frame.surfaceCount(); ++i) {
      double* S = p_.frame.surface(i);
      if ((FrameTables::presentBit(S[s::kPresentGroup]) & mask) == 0) continue;
      markSurface(i, toInt32(S[s::kAccumulator]), DamageRect::whole());
    }
  }

  if (p_.imports->framePresent(static_cast<std::int32_t>(mask), submit.status & 1) == 0) {
    C[c::kRefusedPresents] += 1;
  } else {
    for (int i = 0; i < p_.frame.surfaceCount(); ++i) {
      double* S = p_.frame.surface(i);
      if ((FrameTables::presentBit(S[s::kPresentGroup]) & mask) != 0) S[s::kPresentedCount] += 1;
    }
  }
  C[c::kClearedOnPresent] = 0;
  C[c::kPresented] += 1;
  return frame_status::kPresented;
}

// Each drive holds a list of positions, one per step. Its state keeps the number of the last
// applied position, counted from 1, and the time it was applied.
std::int32_t FrameDriver::scrollDrives(const Times& t) {
  double* C = p_.frame.config();
  const double driveTime = t.scene - C[c::kDriveTimeShift];
  const auto& drives = p_.frame.scrollDrives();
  for (std::size_t i = 0; i < drives.size(); ++i) {
    const ScrollDrive& drive = drives[i];
    double* state = p_.frame.driveState() + 2 * i;
    // With a step of 16 and 40 elapsed, 2.5 rounds up to 3 and the third position, index 2, is
    // applied.
    const std::int32_t k = driveIndex((driveTime - drive.start) / drive.step);
    const auto n = static_cast<std::int64_t>(drive.positions.size());
    const std::int64_t m = std::min<std::int64_t>(n, k);
    // A drive never goes backwards, and a position is applied once. As long as the stored number
    // is not negative, this also turns away m = 0 and below, so the index m - 1 further down is
    // valid.
    if (state[0] >= static_cast<double>(m)) continue;
    // Stops once the time runs past the list: the last position is applied at its own time.
    if (k > n && drive.hold != 1) {
      // Reached with 10 positions, k = 12 and number 9 applied last. Had number 10 been applied,
      // the drive would have been skipped above; a holding drive goes on and applies number 10
      // late.
      C[c::kDriveRanOut] = 1;
      return frame_status::kScriptFirst;
    }
    // Recorded before the comparison with the current scroll, so a position that changes nothing
    // still counts as applied.
    state[0] = static_cast<double>(m);
    state[1] = driveTime;
    double value = drive.positions[static_cast<std::size_t>(m - 1)];
    if (drive.horizontal == 0) value -= drive.offset;
    double* geo = p_.scene.geometryOf(drive.node);
    double& field = geo[drive.horizontal != 0 ? g::kScrollX : g::kScrollY];
    if (field == value) continue;
    field = value;
    p_.stamps.boundsChanged(p_.scene, drive.node);
    C[c::kGeometryCounter] += 1;
    // The node and all its ancestors get a new geometry stamp and lose their cached geometry key,
    // since what they derived from the subtree may no longer hold after the scroll.
    for (std::int32_t at = drive.node; at >= 0; at = p_.scene.node(at).parent) {
      double* ancestor = p_.scene.geometryOf(at);
      ancestor[g::kCachedGeometryKey] = -1;
      ancestor[g::kGeometryStamp] = C[c::kGeometryCounter];
    }
    p_.indicators.scrolled(drive.node);
    const std::int32_t accumulator = toInt32(p_.frame.surface(drive.surface)[s::kAccumulator]);
    addNodeDamage(accumulator, drive.node);
    p_.frame.surface(drive.surface)[s::kNeedsPaint] = 1;
  }
  return kGoOn;
}

void FrameDriver::scrollIndicators(const Times& t) {
  const double* C = p_.frame.config();
  const std::int32_t n = p_.indicators.step(p_.scene, p_.stamps, t.scene - C[c::kSceneTimeOffset]);
  for (std::int32_t j = 0; j < n; ++j) {
    const auto& changed = p_.indicators.changed();
    // The list is fetched and measured again on every pass, so a count larger than the list ends
    // the loop instead of reading past it.
    if (static_cast<std::size_t>(j) >= changed.size()) break;
    const std::int32_t o = changed[static_cast<std::size_t>(j)];
    if (o < 0) continue;
    bool found = false;
    // Climbs from the changed node until an ancestor is the root of a surface. The first such
    // surface gets the damage; a node under no surface root marks nothing.
    for (std::int32_t v = o; v >= 0 && !found; v = p_.scene.node(v).parent) {
      for (int i = 0; i < p_.frame.surfaceCount(); ++i) {
        double* S = p_.frame.surface(i);
        if (toInt32(S[s::kRoot]) != v) continue;
        addNodeDamage(toInt32(S[s::kAccumulator]), o);
        S[s::kNeedsPaint] = 1;
        found = true;
        break;
      }
    }
  }
}

// Sorts the entries of one pass into results, prepares the active ones and steps the animation. A
// result of 1 means skipped; active entries get 4, plus 8 when dirty and 0x20 for class bit 4. It
// returns code when the step reports finished drives.
std::int32_t FrameDriver::classify(const Times& t, std::uint8_t mask, std::int32_t code) {
  double* C = p_.frame.config();
  FrameAnimation& animation = p_.services.animation();
  const std::int32_t count = animation.entryCount();
  bool active = false;
  for (std::int32_t i = 0; i < count; ++i) {
    const std::uint8_t cls = p_.frame.classes()[i];
    std::uint8_t result = 1;
    if ((cls & mask) != 0) {
      std::int32_t node = -1;
      // A hold slot of 0 or more replaces the entry's own node. Without class bit 8 the node stays
      // -1, so the search for a hidden ancestor does not run and the entry counts as visible.
      if ((cls & 0x8) != 0) {
        const std::int32_t hold = p_.frame.holdSlots()[i];
        node = hold >= 0 ? hold : animation.entrySlot(i);
      }
      bool hidden = false;
      for (std::int32_t at = node; at >= 0; at = p_.scene.node(at).parent) {
        if (p_.scene.geometryOf(at)[g::kOpacity] == 0) {
          hidden = true;
          break;
        }
      }
      if (!hidden) {
        result = 4;
        if (p_.frame.dirty()[i] != 0) result |= 8;
        if ((cls & 0x4) != 0) result |= 0x20;
        active = true;
      }
    }
    p_.frame.results()[i] = result;
  }
  // A separate loop, so that the results of all entries are written before the frame is given up,
  // and before anything has been prepared or stepped.
  for (std::int32_t i = 0; i < count; ++i) {
    if ((p_.frame.results()[i] & 4) != 0 && p_.frame.dirty()[i] != 0 && (p_.frame.classes()[i] & 0x10) != 0)
      return frame_status::kScriptFirst;
  }
  if (active) {
    C[c::kPreparedTally] += animation.prepare();
    // The counts are read again because prepare ran in between; the smaller one keeps the loop
    // inside the tables.
    const std::int32_t now =
        std::min<std::int32_t>(animation.entryCount(), static_cast<std::int32_t>(p_.frame.entryCount()));
    for (std::int32_t i = 0; i < now; ++i) {
      // Just the active entries of this pass are cleared. A hidden entry keeps its dirty mark
      // until a pass finds it visible.
      if ((p_.frame.classes()[i] & mask) != 0 && (p_.frame.results()[i] & 4) != 0) {
        p_.frame.dirty()[i] = 0;
        p_.frame.results()[i] = 0;
      }
    }
  } else if (!animation.drivesRunning()) {
    return kGoOn;
  }

  const double* out = animation.step(t.scene);
  if (toInt32(out[0]) >= 1 || animation.finishedDrives() > 0) return code;
  C[c::kAnimStepTally] += out[2];
  const std::int32_t records = toInt32(out[1]);
  // Four header values come first, then 6 values per record, then the surface ids. After the loop
  // record points at the ids: with 2 records they start at out[16].
  const double* record = out + 4;
  for (std::int32_t r = 0; r < records; ++r, record += 6) {
    const std::int32_t id = toInt32(record[0]);
    for (int i = 0; i < p_.frame.surfaceCount(); ++i) {
      double* S = p_.frame.surface(i);
      if (toInt32(S[s::kSurfaceId]) != id) continue;
      markSurface(i, toInt32(S[s::kAccumulator]),
                  record[1] == 1 ? DamageRect::whole() : DamageRect::of(record[2], record[3], record[4], record[5]));
      break;
    }
  }
  const std::int32_t ids = toInt32(out[3]);
  for (std::int32_t k = 0; k < ids; ++k) {
    const std::int32_t id = toInt32(record[k]);
    for (int i = 0; i < p_.frame.surfaceCount(); ++i) {
      double* S = p_.frame.surface(i);
      if (toInt32(S[s::kSurfaceId]) != id) continue;
      // These surfaces are asked to paint and lay out without a damage rectangle of their own.
      S[s::kNeedsPaint] = S[s::kLayoutRequested] = S[s::kAnimated] = 1;
      break;
    }
  }
  return kGoOn;
}

// Decides whether the device can take another frame. A context without an inner handle skips the
// queries and counts as having no frames in flight.
std::int32_t FrameDriver::deviceReadiness() {
  double* C = p_.frame.config();
  GpuDeviceContext* context = p_.services.gpuContext();
  if (context == nullptr || context->lost != 0 || context->failed()) return frame_status::kDeviceOrHandOver;
  std::int32_t inFlight = 0;
  if (context->inner != 0) {
    if (p_.services.gpuDeviceLost(context->inner)) return frame_status::kDeviceOrHandOver;
    p_.services.gpuContextService(context->inner);
    inFlight = p_.services.gpuInFlight(context->inner);
    // Servicing the context can bring a loss to light, so the checks made before it are repeated.
    if (context->lost != 0 || context->failed() || p_.services.gpuDeviceLost(context->inner))
      return frame_status::kDeviceOrHandOver;
    if (inFlight < 0) return frame_status::kDeviceOrHandOver;
  }
  // The frame to come counts as one more. With a limit of 2, one frame in flight passes (2 < 2 is
  // false) and two stop the frame.
  if (C[c::kInFlightLimit] < static_cast<double>(inFlight) + 1) {
    C[c::kInFlightStops] += 1;
    return frame_status::kInFlight;
  }
  return kGoOn;
}

// Adds the area each overlay covered last time together with the area it will cover now, so its
// old picture is painted over as it moves. If its program is gone or was replaced, the old area
// alone is added.
void FrameDriver::overlayDamage(std::int32_t root, std::int32_t accumulator) {
  FrameAnimation& animation = p_.services.animation();
  for (const layout::ZoomOverlay& overlay : p_.overlays.records()) {
    if (overlay.surfaceKey != root) continue;
    float l = overlay.lastDamage[0], t = overlay.lastDamage[1], r = overlay.lastDamage[2], b = overlay.lastDamage[3];
    const double* values = animation.programValues(overlay.program);
    if (overlay.programSerial == animation.programSerial(overlay.program) && values != nullptr) {
      const double x = reg(values, overlay.target[0]), y = reg(values, overlay.target[1]);
      const auto nl = static_cast<float>(x), nt = static_cast<float>(y);
      const auto nr = static_cast<float>(x + reg(values, overlay.target[2]));
      const auto nb = static_cast<float>(y + reg(values, overlay.target[3]));
      // An empty or NaN target leaves the last area as it is. Otherwise the two are united: (0, 0,
      // 50, 50) and (20, 20, 80, 80) give (0, 0, 80, 80).
      if (!(nl < nr && nt < nb)) {
      } else if (!(l < r && t < b)) {
        l = nl, t = nt, r = nr, b = nb;
      } else {
        l = std::min(l, nl), t = std::min(t, nt), r = std::max(r, nr), b = std::max(b, nb);
      }
    }
    if (l < r && t < b) p_.damage.add(accumulator, 0, DamageRect::of(l, t, r, b));
  }
}

void FrameDriver::drawOverlays(gfx::Canvas& canvas, std::int32_t root, double K) {
  FrameAnimation& animation = p_.services.animation();
  for (layout::ZoomOverlay& overlay : p_.overlays.records()) {
    if (overlay.surfaceKey != root) continue;
    // Cleared before the checks below, so an overlay that is skipped now adds no old area in the
    // next frame.
    overlay.lastDamage = {0, 0, 0, 0};
    const double* values = animation.programValues(overlay.program);
    if (overlay.programSerial != animation.programSerial(overlay.program) || values == nullptr || overlay.opacity < 0 ||
        !(values[overlay.opacity] > 0))
      continue;
    const double x = reg(values, overlay.target[0]), y = reg(values, overlay.target[1]);
    const double w = reg(values, overlay.target[2]), h = reg(values, overlay.target[3]);
    const double sw = overlay.sourceWidth, sh = overlay.sourceHeight;
    double fit = 0, left = x, top = y;
    // For a 200 x 100 source in a 100 x 100 target, the first branch gives fit 0.5 and a 100 x 50
    // picture at the target's top left. Covering gives fit 1 and a 200 x 100 picture centred by
    // starting 50 to the left.
    if (overlay.cover == 0) {
      fit = std::min(h / sh, w / sw);
    } else {
      fit = std::max(h / sh, w / sw);
      left = x + (w - sw * fit) / 2;
      top = y + (h - sh * fit) / 2;
    }
    const float alpha = std::clamp(static_cast<float>(values[overlay.opacity]), 0.0f, 1.0f);
    canvas.save();
    // The surface scale is dropped here, so each coordinate below is multiplied by K by hand.
    canvas.resetMatrix();
    for (const std::int32_t n : overlay.clipNodes) {
      double ox = 0, oy = 0;
      origin(p_.scene, n, true, ox, oy);
      const double* geo = p_.scene.geometryOf(n);
      const double radii[4] = {geo[g::kRadii] * K, geo[g::kRadii + 1] * K, geo[g::kRadii + 2] * K,
                               geo[g::kRadii + 3] * K};
      box::clipRRect(canvas, box::BoxRadii{radii[0], radii[1], radii[2], radii[3]}, gfx::ClipOp::kIntersect, false,
                     ox * K, oy * K, geo[g::kWidth] * K, geo[g::kHeight] * K, geo[g::kBorderSmoothing]);
    }
    const double radii[4] = {reg(values, overlay.radii[0]) * K, reg(values, overlay.radii[1]) * K,
                             reg(values, overlay.radii[2]) * K, reg(values, overlay.radii[3]) * K};
    // The overlay's own rectangle always has smoothed corners.
    box::clipRRect(canvas, box::BoxRadii{radii[0], radii[1], radii[2], radii[3]}, gfx::ClipOp::kIntersect, false, x * K,
                   y * K, w * K, h * K, 1);
    const gfx::Rect destination =
        gfx::Rect::makeLTRB(static_cast<float>(left * K), static_cast<float>(top * K),
                            static_cast<float>((left + sw * fit) * K), static_cast<float>((top + sh * fit) * K));
    p_.services.drawOverlay(canvas, overlay.drawing.get(), destination, alpha);
    canvas.restore();
    // Stores the target rectangle in unscaled units, as overlayDamage compares it. A covering
    // picture may be larger, but the clip above cuts it to the target.
    overlay.lastDamage = {static_cast<float>(x), static_cast<float>(y), static_cast<float>(x + w),
                          static_cast<float>(y + h)};
  }
}

// For canvases whose buffers take turns, the buffer now painted lacks what the previous frame
// changed, so that frame's area is painted too. The new area alone is stored: after A, a frame
// with damage B paints both and keeps B, so areas do not pile up.
DamageRect FrameDriver::withLastPaint(int u, const DamageRect& clip) {
  if (lastPaints_.size() <= static_cast<std::size_t>(u)) lastPaints_.resize(static_cast<std::size_t>(u) + 1);
  DamageRect painted = clip;
  uniteDamage(painted, lastPaints_[static_cast<std::size_t>(u)]);
  lastPaints_[static_cast<std::size_t>(u)] = clip;
  return painted;
}

// Paints one surface and adds its present group to the mask. A surface without damage leaves early
// and adds nothing, unless its armed repaint time has come.
void FrameDriver::paintSurface(int u, const Times& t, std::uint32_t& presentMask) {
  const double* C = p_.frame.config();
  double* S = p_.frame.surface(u);
  const std::int32_t h = toInt32(S[s::kAccumulator]);
  const std::int32_t root = toInt32(S[s::kRoot]);
  const double K = S[s::kScale];
  const double W = toInt32(S[s::kPixelWidth]) / K;
  const double H = toInt32(S[s::kPixelHeight]) / K;

  p_.frame.setCurrentSurface(u);
  if (S[s::kForceFull] != 0) p_.damage.add(h, 0, DamageRect::whole());
  // Has to come before damageBegin, so that the overlays' areas are part of the damage this pass
  // works out.
  overlayDamage(root, h);

  p_.services.damageBegin(h, PassSurface{W, H, K, C[c::kDamageThreshold], false}, root, C[c::kExtentClock]);
  const bool repaintDue = S[s::kRepaintArmed] != 0 && t.present >= S[s::kRepaintTime];
  if (p_.damage.out()[4] == 1 && !repaintDue) {
    p_.frame.setCurrentSurface(-1);
    S[s::kNeedsPaint] = 0;
    return;
  }
  p_.damage.read(h, 9);
  const double* out = p_.damage.out();
  const DamageRect own = out[0] != 0 ? DamageRect::of(out[1], out[2], out[3], out[4]) : DamageRect::whole();
  const DamageRect painted = p_.services.buffersTakeTurns(toHandle(S[s::kCanvas])) ? withLastPaint(u, own) : own;
  const bool clipValid = !painted.isWhole();
  const float clip[4] = {static_cast<float>(painted.left), static_cast<float>(painted.top),
                         static_cast<float>(painted.right), static_cast<float>(painted.bottom)};

  p_.services.glassProgramFrame(toHandle(S[s::kGlassProgram]), S[s::kGlassTime], K, t.animation);
  p_.services.glassFrame(S[s::kGlassTime], C[c::kGlassSecondTime]);
  p_.services.glassCacheFrame(S[s::kGlassTime], K, h);

  const std::uint32_t canvasHandle = toHandle(S[s::kCanvas]);
  gfx::Canvas* canvas = p_.services.canvas(canvasHandle);
  if (canvas != nullptr) {
    canvas->save();
    canvas->scale(static_cast<float>(K), static_cast<float>(K));
    if (clipValid)
      canvas->clipRect(gfx::Rect::makeLTRB(clip[0], clip[1], clip[2], clip[3]), gfx::ClipOp::kIntersect, false);
    // The source blend mode replaces the old pixels with transparent ones instead of blending over
    // them, inside the clip if there is one.
    canvas->drawColor(gfx::Color4f{0, 0, 0, 0}, gfx::BlendMode::kSrc);
  }
  p_.services.hostFrame();
  projectionBegin(static_cast<std::int32_t>(canvasHandle));
  painting_ = 1;

  PaintWalkParameters walk;
  walk.canvas = static_cast<std::int32_t>(canvasHandle);
  walk.node = root;
  walk.subtree = 0;
  walk.originX = S[s::kOriginX];
  walk.originY = S[s::kOriginY];
  walk.flags = toInt32(S[s::kWalkFlags]);
  walk.hasCull = 1;
  walk.cull = {0, 0, W, H};
  walk.scale = K;
  walk.pixelWidth = toInt32(S[s::kPixelWidth]);
  walk.pixelHeight = toInt32(S[s::kPixelHeight]);
  walk.extentParameter = C[c::kExtentParameter];
  walk.extentClock = C[c::kExtentClock];
  walk.appearance = S[s::kAppearance];
  walk.contentTime = C[c::kContentTime];
  walk.extentMode = toInt32(C[c::kExtentMode]);
  walk.hasClip = clipValid ? 1 : 0;
  walk.clip = clipValid ? CullRect{clip[0], clip[1], clip[2], clip[3]} : CullRect{};
  walk.damageAccumulator = h;
  walk.walkTime = t.animation;
  S[s::kWalks] += p_.services.paintWalk(walk) + 1;

  const std::vector<std::int32_t> portals = p_.frame.portals(u);
  for (const std::int32_t portal : portals) {
    // Portals reuse the surface's clip, scale and clocks, but start at origin 0 with two more
    // flags and no cull rectangle.
    PaintWalkParameters portalWalk = walk;
    portalWalk.node = portal;
    portalWalk.subtree = 1;
    portalWalk.originX = portalWalk.originY = 0;
    portalWalk.flags = toInt32(S[s::kWalkFlags]) | 3;
    portalWalk.hasCull = 0;
    S[s::kWalks] += p_.services.paintWalk(portalWalk);
  }
  painting_ = 0;
  // Projected subtrees are drawn once the surface and its portals are done, and the overlays go on
  // top of them.
  projectionEnd();

  if (canvas != nullptr) drawOverlays(*canvas, root, K);
  if (p_.services.walkMotionTake()) S[s::kMotion] = 1;

  const std::int32_t continuing = hostContinues();
  for (const std::int32_t slot : publishedContinues_) {
    const NodeRect rect = damageRect(p_.scene, slot);
    // Unlike addNodeDamage, an empty rectangle counts as the whole surface here, so a node that
    // asked to continue always causes a repaint.
    if ((p_.scene.node(slot).flags & kHostWhole) != 0 || rect.unbounded || rect.empty) {
      p_.damage.add(h, 0, DamageRect::whole());
    } else {
      p_.damage.add(h, 0, DamageRect::of(rect.left, rect.top, rect.right, rect.bottom));
    }
  }
  S[s::kHostContinues] += continuing;

  if (canvas != nullptr) canvas->restore();
  p_.imports->framePaintedImages(u, clipValid ? 0 : 1);
  p_.damage.end(h);
  p_.frame.setCurrentSurface(-1);

  p_.damage.read(h, 0);
  // Damage still reported after the pass has ended, such as that of the continuing nodes above,
  // keeps the surface marked for the next frame.
  S[s::kNeedsPaint] = (p_.damage.out()[0] != 0 || p_.damage.out()[7] != 0) ? 1 : 0;
  S[s::kLastPresentTime] = t.present;
  S[s::kPainted] += 1;
  if (std::isfinite(S[s::kRepaintTime])) S[s::kRepaintArmed] = 1;
  S[s::kPaintedFlag] = 1;
  S[s::kPaintStage] = C[c::kPaintStages];
  presentMask |= FrameTables::presentBit(S[s::kPresentGroup]);
}

// Hands over the slots collected so far and starts an empty list for the next pass. The published
// list stays readable until the next call, which reuses its storage.
std::int32_t FrameDriver::hostContinues() {
  std::swap(collectingContinues_, publishedContinues_);
  collectingContinues_.clear();
  return static_cast<std::int32_t>(publishedContinues_.size());
}

void FrameDriver::projectionBegin(std::int32_t canvas) {
  p_.walk.projectionTarget = canvas;
  p_.walk.projectionSources.clear();
}

void FrameDriver::projectionEnd() {
  // Set during the whole replay, so the walks started below do not capture new sources.
  p_.walk.projecting = 1;
  gfx::Canvas* target = p_.services.canvas(static_cast<std::uint32_t>(p_.walk.projectionTarget));
  // Moved out first: a walk may capture nothing now (projecting), but keep the list stable.
  std::vector<ProjectionSource> sources;
  sources.swap(p_.walk.projectionSources);
  for (ProjectionSource& source : sources) {
    if (!(source.ancestorOpacity > 0) || target == nullptr) continue;
    target->save();
    target->concat(source.totalMatrix);
    bool layer = false;
    if (source.ancestorOpacity < 1) {
      layer = true;
      const float alpha = std::clamp(static_cast<float>(source.ancestorOpacity), 0.0f, 1.0f);
      // An opacity just below 1 can become exactly 1 when narrowed to float; the layer is then
      // opened without a paint.
      if (alpha == 1.0f) {
        target->saveLayer(nullptr, nullptr);
      } else {
        gfx::Paint paint;
        paint.setAlphaf(alpha);
        target->saveLayer(nullptr, &paint);
      }
    }
    WalkState state = source.state;
    state.canvas = target;
    state.canvasHandle = p_.walk.projectionTarget;
    state.flags = (state.flags | kProjectionFlagsSet) & ~kProjectionFlagsCleared;
    // The captured clip pointer is used just to tell whether there was a clip. The rectangle comes
    // from the source's own copy, and the pointer is set to this local state, so it holds for this
    // walk alone.
    if (source.state.clip != nullptr) {
      state.clipRect = source.clip;
      state.clip = &state.clipRect;
    } else {
      state.clip = nullptr;
    }
    state.deviceClipValid = 0;
    state.tracking = 0;
    // The ancestors' opacity is already applied by the layer; keeping the captured alpha as well
    // could apply it twice.
    state.alpha = 1.0f;
    state.census = nullptr;
    p_.services.walkSubtree(state, source.slot, source.originX, source.originY, source.cullOffsetX, source.cullOffsetY,
                            source.inheritedStamp);
    // The layer is closed before the matrix saved ahead of it, in the reverse order of opening.
    if (layer) target->restore();
    target->restore();
  }
  p_.walk.projectionSources.clear();
  p_.walk.projectionTarget = 0;
  p_.walk.projecting = 0;
}

}  // namespace tarvo::render::scene
