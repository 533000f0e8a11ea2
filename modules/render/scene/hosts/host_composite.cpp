// The host composite: draw the whole host from its image, bake a new image, or draw the entries
// one by one (each from its entry image when it has a usable one), and hand what was drawn to
// the node's binding.
#include <algorithm>
#include <cmath>

#include "runtime/conversions.h"
#include "runtime/fatal.h"
#include "scene/hosts/compositor_hosts.h"

namespace tarvo::render::scene {

namespace {
constexpr double kInfinity = std::numeric_limits<double>::infinity();
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

// Device-aligned bake rect of a rect in host units at scale s.
struct Aligned {
  double left, top, right, bottom;  // device pixels
  double hostWidth, hostHeight;
  HostRect hostRect;
};

// The extra pixel on each side leaves room for soft edges. At scale 2, {10.2, 0, 20.5, 8} becomes
// device pixels 19, -1, 42, 17, and dividing back gives the host rect {9.5, -0.5, 21, 8.5}.
Aligned align(const HostRect& r, double s) {
  Aligned a{};
  a.left = std::floor(r[0] * s) - 1;
  a.top = std::floor(r[1] * s) - 1;
  a.right = std::ceil(r[2] * s) + 1;
  a.bottom = std::ceil(r[3] * s) + 1;
  a.hostRect = {a.left / s, a.top / s, a.right / s, a.bottom / s};
  a.hostWidth = a.hostRect[2] - a.hostRect[0];
  a.hostHeight = a.hostRect[3] - a.hostRect[1];
  return a;
}

// Looks at the values alone, not at valid, id or the three leading numbers, so two empty stages
// match. A NaN among the values makes even identical stages differ.
bool sameStageValues(const FlattenStage& a, const FlattenStage& b) { return a.values == b.values; }
}  // namespace

// What one composite works with, from its start to its commit.
struct CompositorHosts::Pass {
  Host& host;
  CompositeScope& scope;
  gfx::Canvas* canvas;
  std::int32_t bakeObject;
  std::int32_t flags;
  std::int32_t node;
  double x, y, viewportWidth, viewportHeight, time;
  HostRect clip;
  CanvasKey key;
  double scale = 1;
  bool cacheable = false;
  bool allRect = false, allowed = true, hasUnion = false, hasChild = false;
  HostRect unionRect{};
  std::int32_t pictureRects = 0, scripts = 0;
  bool hasBounds = false, fits = false, quietWait = false;
  HostRect bounds{};
  std::int32_t mode = 0;
  FlattenStage stage;
  bool stageMatchesBaked = false, stageMatchesImage = false;
  // Infinity means the committed draw list has no time limit; waiting for the quiet time replaces
  // it with the moment that wait ends.
  double expiry = kInfinity;
  bool baked = false, drawnFromCache = false;
  bool building = false, listBroken = false;
  std::vector<HostDrawRecord> list;
  // Bit 1 says the binding commit returned true. Bit 2 says a bake was put off although the
  // warm-up had been reached.
  std::int32_t result = 0;
};

std::int32_t CompositorHosts::composite(std::int32_t id, std::int32_t canvas, std::int32_t bakeObject) {
  Host* host = find(id);
  if (host == nullptr) return 0;
  return compositePass(*host, canvas, bakeObject);
}

std::int32_t CompositorHosts::compositePass(Host& host, std::int32_t canvasHandle, std::int32_t bakeObject) {
  gfx::Canvas* canvas = services_->canvas(canvasHandle);
  if (canvas == nullptr) tarvo_native_fail("a host composite on a canvas the module does not know");
  CompositeScope scope;
  // The scope has to be opened before the pass is built, because the pass takes its flags and node
  // from it.
  scopeBegin(scope, host);
  const double* in = inputBlock_.data();
  Pass p{host,
         scope,
         canvas,
         bakeObject,
         scope.flags,
         scope.node,
         in[host_input::kX],
         in[host_input::kY],
         in[host_input::kViewportWidth],
         in[host_input::kViewportHeight],
         in[host_input::kTime],
         HostRect{in[host_input::kClipLeft], in[host_input::kClipTop], in[host_input::kClipRight],
                  in[host_input::kClipBottom]},
         CanvasKey{}};
  const double fallbackScale = in[host_input::kFallbackScale];

  // The walk's current host names this host while a walk runs.
  CurrentHost* current = services_->walkCurrentHost();
  CurrentHost saved;
  if (current != nullptr) {
    saved = *current;
    // An outermost host starts with traced set to 1, while a nested one inherits the value of the
    // host around it.
    current->traced = saved.host < 0 ? 1 : saved.traced;
    current->host = p.node;
    current->time = p.time;
  }

  // The node takes the host, and its binding names the host.
  if (p.node >= 0) {
    host.node = p.node;
    binding(p.node).hostId = host.id;
  }
  // Remembered so the commit at the end can tell whether this composite replaced the image or
  // moved the warm-up count; a list built across such a change is not committed.
  const gfx::Image* startImage = host.image.get();
  const std::int32_t startStable = host.stable;

  // The cache reasons the script gave, and the canvas key this composite draws under.
  host.lastReasons = p.flags & host_flag::kCacheReasons;
  const gfx::Matrix total = canvas->getTotalMatrix();
  captureKey(p.key, canvas, p.node, p.x, p.y);

  // A placement that differs from the last one (matrices or place) restarts the quiet time; the
  // key becomes the last placement.
  if (!(p.flags & host_flag::kDirect)) {
    const bool changed = (p.flags & host_flag::kForcePlacement) ||
                         (p.key.valid && host.placementValid &&
                          (!(p.key.total == host.lastTotal) || !(p.key.device == host.lastDevice) ||
                           p.key.x != host.lastX || p.key.y != host.lastY));
    // Without an earlier valid placement there is nothing to compare, so a first composite
    // restarts the quiet time only when the flag forces it.
    if (changed) host.lastChange = p.time;
    if (p.key.valid) {
      host.lastTotal = p.key.total;
      host.lastDevice = p.key.device;
      host.lastX = p.key.x;
      host.lastY = p.key.y;
      host.placementValid = 1;
    }
  }

  // The scale images are made at: from the matrix's area factor, or the script's fallback where
  // that is zero or not finite.
  const double det = double{total[0]} * total[4] - double{total[1]} * total[3];
  // The square root of the area factor gives one scale for both axes: stretching by 2 and 8 gives
  // 4. A rotation gives 1, and the absolute value makes a mirrored matrix count like an unmirrored
  // one.
  p.scale = std::isfinite(det) && det != 0 ? std::sqrt(std::fabs(det)) : fallbackScale;

  // Whether the whole host may be cached, and a scan of its entries: whether all are pictures
  // with rects (and their union), how many are script entries, whether one is a child, and
  // whether every picture allows the host cache.
  p.cacheable = p.key.valid && !(p.flags & (host_flag::kDirect | host_flag::kNoHostCache)) &&
                (p.flags & host_flag::kCacheReasons);
  p.building = (p.flags & host_flag::kBuildList) != 0;
  if (p.cacheable) {
    // A host without entries stays allRect but gets no union, so it has no bounds and
    // decideWholeHost turns it away at the viewport test.
    p.allRect = true;
    for (const HostEntry& e : host.entries) {
      const bool pictureRect = e.kind == host_entry_kind::kPicture && e.hasRect;
      if (!pictureRect) p.allRect = false;
      if (e.kind == host_entry_kind::kScript) ++p.scripts;
      if (e.kind == host_entry_kind::kChild) p.hasChild = true;
      if (!pictureRect) continue;
      ++p.pictureRects;
      if (!(e.flags & host_entry_flag::kHostCacheable)) p.allowed = false;
      // An empty rect, or one with a NaN edge, adds nothing to the union, but its entry still
      // counts as a picture with a rect and can still forbid the host cache.
      if (!(e.rect[0] < e.rect[2] && e.rect[1] < e.rect[3])) continue;
      if (!p.hasUnion) {
        p.unionRect = e.rect;
        p.hasUnion = true;
      } else {
        p.unionRect = {std::min(p.unionRect[0], e.rect[0]), std::min(p.unionRect[1], e.rect[1]),
                       std::max(p.unionRect[2], e.rect[2]), std::max(p.unionRect[3], e.rect[3])};
      }
    }

    // The bounds and mode of the host image: the union of the picture rects, the script's cache
    // decision (through the flatten stage) once the placement has been quiet long enough, or a
    // wait until the quiet time ends.
    const bool quietOver = (p.flags & (host_flag::kForcePlacement | host_flag::kIgnoreQuiet)) || host.image ||
                           p.time - host.lastChange >= config_.quietTime;
    if (p.allRect) {
      if (p.hasUnion) {
        p.hasBounds = true;
        p.bounds = p.unionRect;
        if (p.flags & host_flag::kClampToViewport)
          p.bounds = {std::max(p.bounds[0], 0.0), std::max(p.bounds[1], 0.0), std::min(p.bounds[2], p.viewportWidth),
                      std::min(p.bounds[3], p.viewportHeight)};
      }
      p.mode = 8;
    } else if (quietOver || (p.scripts <= 1 && p.pictureRects == 0)) {
      // With a child among the entries the script is not asked, so the stage stays invalid and the
      // host cannot get past the not-described test. While counting is on, the script is asked all
      // the same.
      if (p.hasChild && !config_.counting) {
        p.mode = 1;
      } else if (!host.entries.empty()) {
        // The script answers here with the mode first and then left, top, right and bottom.
        double out[5] = {0, 0, 0, 0, 0};
        flatten(p.stage, flatten_operation::kCacheDecision, out);
        if (p.stage.valid) {
          p.hasBounds = true;
          p.bounds = {out[1], out[2], out[3], out[4]};
          p.mode = toInt32(out[0]);
          p.stageMatchesBaked = sameStageValues(p.stage, host.bakedStage);
          // Unlike the match with the baked stage, this one also needs the same stage id.
          p.stageMatchesImage = host.imageStage.id == p.stage.id && sameStageValues(p.stage, host.imageStage);
        }
      }
    } else {
      p.mode = 8;
      p.quietWait = true;
      // The list may be reused only until the quiet time ends: with a last change at 100 and a
      // quiet time of 50, it expires at 150 and the script can then be asked.
      p.expiry = host.lastChange + config_.quietTime;
      if (p.node >= 0) binding(p.node).expiry = p.expiry;
    }
    // The bounds must lie wholly inside the viewport. A left edge of -5 fails, unless the clamp
    // flag already trimmed the picture union to 0.
    p.fits = p.hasBounds && p.bounds[0] >= 0 && p.bounds[1] >= 0 && p.bounds[2] <= p.viewportWidth &&
             p.bounds[3] <= p.viewportHeight;
  }

  // The host image is kept only while this composite still allows it; otherwise it is released
  // with the reason the event reports.
  if (!(p.flags & host_flag::kDirect) && host.image) {
    // A stage image needs a valid stage and a plain image needs entries that are all pictures with
    // rects, so a host that changes from one kind to the other loses its image.
    const bool keep =
        !(p.flags & host_flag::kChanged) && p.cacheable &&
        (host.stageImage ? p.allowed && p.fits && p.stage.valid && !p.allRect : p.allRect && p.allowed && p.fits);
    if (!keep) {
      const std::int32_t reason = !p.cacheable                      ? 1
                                  : (p.flags & host_flag::kChanged) ? 2
                                  : !p.allRect && !p.stage.valid    ? 3
                                  : !p.allowed                      ? 4
                                                                    : 5;
      // Sent ahead of the release so that the event reports the size of the image being given up.
      event(1, 1, reason, host.width, host.height);
      if (cacheRelease(host) == 3)
        count(p.stageMatchesImage ? host_counter::kStageReleasedMatched : host_counter::kStageReleasedChanged);
    }
  }

  // Whether the host is drawn from its image, baked into a new one, or drawn entry by entry.
  if (p.cacheable) decideWholeHost(p);

  // The entries, unless the host image stood for them.
  if (!p.baked && !p.drawnFromCache && !host.entries.empty()) drawEntries(p);

  // The draw list is committed to the node's binding when it was built whole and the host image
  // and its stability did not change meanwhile.
  if (p.building && !p.listBroken && !host.releasePending && p.node >= 0 && host.image.get() == startImage &&
      host.stable == startStable) {
    if (bindingCommit(binding(p.node), p.list, canvas, (p.flags & host_flag::kForcePlacement) ? 1 : 0,
                      host.sameTransform, p.expiry, p.node))
      p.result |= 1;
  }

  // The walk's current host is restored and the composite's scope closed.
  p.list.clear();
  if (current != nullptr) *current = saved;
  scopeEnd(scope);
  return p.result;
}

// Each early return leaves baked and drawnFromCache false, which makes compositePass draw the
// entries one by one. Only a host that passes all the tests reaches the warm-up count, the bake or
// the draw from its image.
void CompositorHosts::decideWholeHost(Pass& p) {
  Host& host = p.host;
  if (p.flags & host_flag::kChanged) {
    count(host_counter::kChanged);
    event(1, 2, 2);
    return;
  }
  if (p.quietWait) {
    count(host_counter::kWaiting);
    event(1, 3, 0, host.stable);
    return;
  }
  if (!p.allRect && !p.stage.valid) {
    count(host_counter::kNotDescribed);
    if (config_.counting && p.mode != 0 && imports_ != nullptr)
      imports_->hostFlatten(flatten_operation::kReport, p.mode, 0);
    event(1, 2, 3);
    return;
  }
  if (!p.allowed) {
    count(host_counter::kEntryForbids);
    event(1, 2, 4);
    return;
  }
  if (!p.hasBounds || !p.fits) {
    count(host_counter::kOutOfViewport);
    event(1, 2, 5);
    return;
  }
  const bool stageBake = p.stage.valid && !p.allRect;

  // 9.1 Stage bookkeeping.
  if (p.stage.valid) {
    // A new or different stage starts the count at 1, and each matching composite adds one, up to
    // warmUp + 1. With a warm-up of 3, the third matching composite only asks for another pass and
    // the fourth may bake.
    if (!host.bakedStage.valid || !p.stageMatchesBaked) {
      host.bakedStage = p.stage;
      host.stageMatched = 1;
      host.stable = 1;
    } else if (host.stable <= config_.warmUp) {
      host.stable += 1;
    }
  } else if (host.stageMatched) {
    // The host went from a stage to pictures alone, so the old stages must not count towards the
    // new content and the warm-up starts over.
    host.bakedStage = FlattenStage{};
    host.imageStage = FlattenStage{};
    host.stageMatched = 0;
    host.stable = 0;
  }

  // 9.2 The device-aligned bake rect.
  const double s = p.scale;
  const Aligned a = align(p.bounds, s);
  const bool within = a.hostWidth > 0 && a.hostHeight > 0 && a.hostWidth * a.hostHeight <= config_.areaLimit &&
                      a.right - a.left <= config_.sizeLimit && a.bottom - a.top <= config_.sizeLimit;

  // 9.3 A stale image.
  if (host.image && !(s == host.scale && keysEqual(host.imageKey, p.key) && within)) {
    event(1, 1, 6, host.width, host.height);
    cacheRelease(host);
    // Only the placement or scale went stale, so the warm-up is not repeated. A picture host can
    // bake again in this same composite, while a stage host needs at least one more.
    host.stable = within ? config_.warmUp : 0;
  }

  if (!within) {
    // 9.4
    count(host_counter::kOutOfLimits);
    event(1, 2, 7);
  } else if (!host.image) {
    // 9.5
    const std::uint32_t need =
        static_cast<std::uint32_t>(a.right - a.left) * static_cast<std::uint32_t>(a.bottom - a.top) * 4u;
    const bool quietOver = (p.flags & (host_flag::kForcePlacement | host_flag::kIgnoreQuiet)) ||
                           p.time - host.lastChange >= config_.quietTime;
    // The budget is tested before any drawing is done for a bake: 100 by 50 device pixels need
    // 20000 bytes on top of what the caches hold.
    if (config_.cacheBytes + need > config_.byteBudget) {
      count(host_counter::kOverBudget);
      event(1, 2, 8, need);
    } else {
      // Picture hosts have no stage to compare, so they count here and may bake as soon as the
      // count equals warmUp, one composite sooner than a stage host.
      if (!p.stage.valid && host.stable <= config_.warmUp) host.stable += 1;
      if (host.stable < config_.warmUp) {
        count(host_counter::kWaiting);
        event(1, 3, 0, host.stable);
      } else if (stageBake && p.bakeObject == 0) {
        // Script entries can be baked only when the caller supplied a bake object.
        count(host_counter::kWaiting);
      } else if (host.stable == config_.warmUp && p.stage.valid) {
        count(host_counter::kContinue);
        p.result |= 2;
      } else if (!quietOver) {
        count(host_counter::kWaiting);
        p.expiry = host.lastChange + config_.quietTime;
        if (p.node >= 0) binding(p.node).expiry = p.expiry;
      } else if (config_.frameBakedArea >= config_.areaLimit) {
        // The area already baked is tested, not the sum with this bake, so a frame can pass the
        // limit once: with a limit of 1000 and 900 baked, a bake of 800 still runs. The next one
        // waits until frame() resets the total.
        count(host_counter::kContinue);
        p.result |= 2;
      } else {
        const gfx::IRect size = gfx::IRect::makeLTRB(0, 0, static_cast<std::int32_t>(a.right - a.left),
                                                     static_cast<std::int32_t>(a.bottom - a.top));
        bake(p, a.hostRect, a.hostWidth, a.hostHeight, size);
        // Set whatever bake returns, because bake paints onto the target canvas itself and
        // drawEntries would paint the same entries a second time.
        p.baked = true;
      }
    }
  } else if (host.stageImage) {
    // 9.6 A stage image re-checked against the script's stage.
    FlattenStage now;
    flatten(now, flatten_operation::kRecheck, nullptr);
    if (!sameStageValues(now, host.imageStage)) {
      cacheRelease(host);
      count(host_counter::kStageReleasedChanged);
      // The new stage becomes the baseline: a valid one counts as the first matching composite, an
      // invalid one starts from 0.
      host.stable = now.valid;
      host.stageMatched = now.valid;
      host.bakedStage = now;
    }
  }

  // 9.7 Draw from the host image.
  if (!p.baked && !(p.flags & host_flag::kNoCacheDraw) && host.image) {
    const double t0 = imports_->now();
    cacheBlit(p.canvas, host.image.get(), host.deviceRect);
    count(host_counter::kImageDrawTime, imports_->now() - t0);
    count(host_counter::kDrawnFromImage);
    if (host.stageImage) count(host_counter::kDrawnFromStage);
    event(1, 4, 0);
    if (p.building) {
      HostDrawRecord r;
      r.kind = host_draw_kind::kHostImage;
      r.image = host.image;
      r.deviceRect = host.deviceRect;
      r.rect = host.bounds;
      r.placement = {host.width, host.height, host.scale, host.bytes};
      p.list.push_back(std::move(r));
    }
    p.drawnFromCache = true;
  }
}

// Draws the entries onto the target canvas, copies the pixels from its surface, checks that the
// stage still holds and only then stores the image. A false return means no image was stored, but
// what was drawn stays on the canvas.
bool CompositorHosts::bake(Pass& p, const HostRect& bakeRect, double hostWidth, double hostHeight,
                           const gfx::IRect& size) {
  Host& host = p.host;
  const bool stageBake = p.stage.valid && !p.allRect;
  const double t0 = imports_->now();
  p.canvas->save();
  p.canvas->translate(static_cast<float>(p.x), static_cast<float>(p.y));
  // The previous value is saved rather than cleared, so a bake started inside another gives the
  // outer one its object back.
  const std::int32_t previousBake = bakeObject_;
  bakeObject_ = p.bakeObject;
  bool failed = false;
  for (std::size_t i = 0; i < host.entries.size(); ++i) {
    const HostEntry& e = host.entries[i];
    if (e.kind == host_entry_kind::kPicture) {
      if (e.forwarded) {
        services_->forwardedPlay(p.canvas, e.forwarded.get());
      } else if (e.picture) {
        services_->inspect(p.canvas, e.node, "host-picture", e.picture->uniqueID(), e.picture->cullRect());
        p.canvas->drawPicture(e.picture.get());
      }
    } else if (e.kind == host_entry_kind::kScript && stageBake) {
      // The script finds its entry by index. A zero answer spoils the image, yet the loop goes on
      // so the remaining entries are still painted.
      if (imports_->hostBake(static_cast<std::int32_t>(i)) == 0) failed = true;
    }
  }
  bakeObject_ = previousBake;
  p.canvas->restore();

  const gfx::IRect device = keyDeviceRect(p.key, bakeRect);
  gfx::Ref<gfx::Image> image;
  // The snapshot must follow the draws because it copies finished pixels. A failed script, an
  // empty device rect or a missing surface leaves no image, and the warm-up restarts.
  if (!failed && !device.isEmpty() && p.key.surface) image = p.key.surface->makeImageSnapshot(device);
  if (!image) {
    count(host_counter::kBakeFailed);
    event(1, 5, 9);
    host.stable = 0;
    return false;
  }
  // Charges the larger of the requested rect and the image received: a 64 by 32 request costs 8192
  // bytes even if the image is only 64 by 20. The cast comes first so the products are computed in
  // double.
  const double bytes = std::max(static_cast<double>(device.width()) * device.height() * 4,
                                static_cast<double>(image->width()) * image->height() * 4);
  // The earlier test used the planned size; this one uses the real one before anything is charged.
  if (config_.cacheBytes + bytes > config_.byteBudget) {
    count(host_counter::kOverBudget);
    return false;
  }
  if (stageBake) {
    double out[5] = {0, 0, 0, 0, 0};
    FlattenStage now;
    // Scripts ran during the bake, so the stage is asked for again. Any difference in its values,
    // leading numbers or bounds means the pixels may show older content, and the image is dropped.
    flatten(now, flatten_operation::kBake, out);
    const bool unchanged = now.valid && sameStageValues(now, host.bakedStage) && now.first == host.bakedStage.first &&
                           now.second == host.bakedStage.second && now.third == host.bakedStage.third &&
                           out[1] == p.bounds[0] && out[2] == p.bounds[1] && out[3] == p.bounds[2] &&
                           out[4] == p.bounds[3];
    if (!unchanged) {
      std::int32_t mode = toInt32(out[0]);
      // A mode of 0 names no reason, so one is chosen: 4 when the stage equals that of the last
      // stage image, otherwise 8.
      if (mode == 0) mode = host.imageStage.id == now.id && sameStageValues(now, host.imageStage) ? 4 : 8;
      if (config_.counting && imports_ != nullptr) imports_->hostFlatten(flatten_operation::kReport, mode, 0);
      host.bounds = {now.first, now.second, now.third, now.values.empty() ? kNaN : now.values.front()};
      host.bakedStage = now;
      host.stable = now.valid;
      return false;
    }
  }
  // From here on nothing can fail, so the image, its key and the cache totals change together.
  host.image = std::move(image);
  host.bounds = bakeRect;
  host.imageKey = p.key;
  host.deviceRect = device;
  host.width = size.width();
  host.height = size.height();
  host.scale = p.scale;
  host.bytes = bytes;
  config_.cacheCount += 1;
  config_.cacheBytes += bytes;
  if (stageBake) {
    // The recheck in decideWholeHost compares against this copy, since bakedStage may move on with
    // later composites.
    host.imageStage = host.bakedStage;
    host.stageImage = 1;
    // A stage image is counted in both totals, so stageBytes is a share of cacheBytes and not an
    // addition to it.
    config_.stageBytes += bytes;
    count(host_counter::kStageBaked);
  }
  const double t1 = imports_->now();
  // Added in host units, the same measure areaLimit uses, not in device pixels.
  config_.frameBakedArea += hostWidth * hostHeight;
  count(host_counter::kBakeTime, t1 - t0);
  count(host_counter::kBaked);
  event(1, 0, 0, t1 - t0);
  return true;
}

// Paints in entry order, so later entries cover earlier ones. Children and script entries go to
// callbacks; a picture comes from its own image when that is usable, and is otherwise drawn and
// perhaps snapshotted for the next composite.
void CompositorHosts::drawEntries(Pass& p) {
  Host& host = p.host;
  const double s = p.scale;
  for (std::size_t index = 0; index < host.entries.size(); ++index) {
    const auto i = static_cast<std::int32_t>(index);
    if (p.host.entries.size() <= index) break;  // a script call released the entries
    HostEntry& e = host.entries[index];
    if (e.kind != host_entry_kind::kPicture) {
      if (e.kind == host_entry_kind::kChild) stampChild(e.node < 0 ? host.node : e.node);
      if (p.building) {
        if (e.node < 0) {
          // A record has to name a node, so an entry without one cannot be replayed from the list,
          // and the whole list is given up.
          p.listBroken = true;
        } else if (!p.listBroken) {
          HostDrawRecord r;
          r.kind = host_draw_kind::kChild;
          r.node = e.node;
          p.list.push_back(std::move(r));
        }
      }
      // A callback in the scope takes the place of the script import, so the child is painted by
      // one of them, not both.
      if (p.scope.paintChildren) p.scope.paintChildren(i);
      else if (imports_ != nullptr) imports_->hostChild(i, p.stage.valid && host.stable >= 2 ? 1 : 0);
      continue;
    }

    const auto appendRecord = [&] {
      if (!p.building || p.listBroken) return;
      HostDrawRecord r;
      if (e.image) {
        r.kind = host_draw_kind::kEntryImage;
        r.image = e.image;
        r.deviceRect = e.deviceRect;
        r.rect = e.rect;
        r.placement = {e.width, e.height, e.scale, e.bytes};
      } else {
        r.kind = host_draw_kind::kPicture;
        r.picture = e.picture;
        r.forwarded = e.forwarded;
        // NaN edges mark a picture whose extent is unknown.
        r.rect = e.hasRect ? e.rect : HostRect{kNaN, kNaN, kNaN, kNaN};
      }
      p.list.push_back(std::move(r));
    };

    if (p.flags & host_flag::kDirect) {
      appendRecord();
      entryDraw(p.canvas, e, p.x, p.y);
      continue;
    }

    bool candidate = false;
    if (p.cacheable && (p.flags & 0x3F) == 0 && p.key.valid && (e.flags & host_entry_flag::kEntryCacheable) &&
        e.hasRect) {
      const Aligned a = align(e.rect, s);
      // Written as a negated test so that a NaN size also counts as too large.
      const bool tooLarge = !(a.hostWidth > 0 && a.hostHeight > 0) || a.hostWidth * a.hostHeight > config_.areaLimit ||
                            a.right - a.left > config_.sizeLimit || a.bottom - a.top > config_.sizeLimit;
      if (tooLarge) {
        count(host_counter::kEntryTooLarge);
        event(0, 2, 7, a.right - a.left, a.bottom - a.top, a.hostWidth, a.hostHeight, p.viewportWidth, p.viewportHeight,
              (p.flags & host_flag::kClampToViewport) ? 1 : 0);
        if (e.image) {
          event(0, 1, 6, e.width, e.height);
          entryCacheRelease(e);
          e.stable = 0;
        }
      } else {
        if (e.image && (!keysEqual(e.key, p.key) || e.scale != s)) {
          event(0, 1, 6, e.width, e.height);
          entryCacheRelease(e);
          // Unlike a stale host image, a stale entry image makes the entry warm up from zero
          // again.
          e.stable = 0;
        }
        candidate = true;
      }
    }

    // Recorded after stale images are released, so the list cannot pick one up, and before
    // culling, so it also holds entries outside the current clip.
    appendRecord();
    if ((p.flags & host_flag::kCullEntries) && e.hasRect &&
        quickReject(p.clip, e.rect, p.canvas->getTotalMatrix(), s, p.x, p.y)) {
      count(host_counter::kEntryCulled);
      // A culled entry is not drawn and its warm-up does not advance.
      continue;
    }

    if (candidate) {
      if (!(p.flags & host_flag::kNoCacheDraw) && e.image) {
        const double t0 = imports_->now();
        cacheBlit(p.canvas, e.image.get(), e.deviceRect);
        count(host_counter::kEntryDrawTime, imports_->now() - t0);
        count(host_counter::kEntryDrawn);
        event(0, 4, 0);
      } else {
        event(0, 6, 16);
        // The entry must be drawn before entrySnapshot runs, because the snapshot is taken from
        // this canvas.
        entryDraw(p.canvas, e, p.x, p.y);
        if (!e.image) {
          const gfx::IRect device = keyDeviceRect(p.key, e.rect);
          const double need = static_cast<double>(device.width()) * device.height() * 4;
          if (config_.cacheBytes + need > config_.byteBudget) {
            count(host_counter::kEntryOverBudget);
            event(0, 2, 8, need);
          } else {
            // With a warm-up of 2, the first draw waits, the second takes the snapshot and the
            // third can use the image.
            e.stable += 1;
            if (e.stable < config_.warmUp) {
              count(host_counter::kEntryWaiting);
              event(0, 3, 0, e.stable);
            } else if (entrySnapshot(e, p.canvas, p.key, s)) {
              event(0, 0, 0, e.height, e.width, e.bytes, 18);
            } else {
              event(0, 5, 9, device.height(), device.width(), need, 18);
            }
          }
        }
      }
      continue;
    }

    // The lowest matching test wins: flags 0x6 give code 11, because 0x2 is tested before 0x4.
    const std::int32_t code = (p.flags & 0x1)    ? 2
                              : (p.flags & 0x2)  ? 11
                              : (p.flags & 0x4)  ? 12
                              : (p.flags & 0x18) ? 13
                              : config_.counting ? 14
                                                 : 15;
    event(0, 6, code);
    const int reasonClass = (p.flags & 0x1) ? 0 : (p.flags & 0x2) ? 1 : (p.flags & 0x4) ? 2 : (p.flags & 0x18) ? 3 : 4;
    // The class, 0 to 4, is itself the counter slot, so the first five counters must keep this
    // order.
    count(reasonClass);
    // A true answer means the callback has drawn the entry, so the plain draw is skipped.
    if (p.scope.motionDraw && p.scope.motionDraw(i, p.x, p.y)) continue;
    entryDraw(p.canvas, e, p.x, p.y);
  }
}

}  // namespace tarvo::render::scene
