// Host settle (where a host now lies, compared with its previous settle, and the damage that
// follows) and host prewarm (entry images taken and the draw list committed before the host is
// shown).
#include <algorithm>
#include <cmath>

#include "runtime/fatal.h"
#include "scene/hosts/compositor_hosts.h"

namespace tarvo::render::scene {

namespace {
constexpr double kInfinity = std::numeric_limits<double>::infinity();
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

namespace settle_flag {
constexpr std::int32_t kLeaveBehind = 0x1, kStore = 0x2, kForceFull = 0x4, kTraceAll = 0x8;
}
namespace settle_result {
constexpr std::int32_t kUnchanged = 0x1, kShapeChanged = 0x2, kPairUnchanged = 0x4, kHadBounds = 0x8;
}
}  // namespace

std::int32_t CompositorHosts::settle(std::int32_t id, std::int32_t node, std::int32_t flags, double x, double y,
                                     double width, double height, const HostRect* clip, const HostRect& outsets,
                                     double scale, std::int32_t surfaceWidth, std::int32_t surfaceHeight,
                                     std::int32_t accumulator) {
  Host* host = nullptr;
  if (id != 0 && (host = find(id)) == nullptr) tarvo_native_fail("a composite settle of a disposed host");
  const TraceContext trace{accumulator, surfaceWidth / scale, surfaceHeight / scale,
                           (flags & settle_flag::kTraceAll) != 0};
  return settlePass(host, node, clip, outsets, trace, flags, x, y, width, height, scale);
}

std::int32_t CompositorHosts::settlePass(Host* host, std::int32_t node, const HostRect* clip, const HostRect& outsets,
                                         const TraceContext& trace, std::int32_t flags, double x, double y,
                                         double width, double height, double scale) {
  double* S = stateBlock_.data();
  const double* T = S;  // scale x, skew x, translate x, skew y, scale y, translate y, perspective 0-2

  // The host's rectangle widened by its outsets, mapped through the state block's transform
  // (unbounded where a corner leaves the projection), divided by the scale, and clipped where
  // the transform has neither skew nor perspective.
  bool empty = false, unbounded = false;
  HostRect bounds{0, 0, 0, 0};
  if (width > 0 && height > 0) {
    const double l = x - outsets[0], t = y - outsets[1];
    const double r = l + width + outsets[0] + outsets[2], b = t + height + outsets[1] + outsets[3];
    double minX = kInfinity, minY = kInfinity, maxX = -kInfinity, maxY = -kInfinity;
    for (const auto& [cx, cy] : {std::pair{l, t}, std::pair{r, t}, std::pair{r, b}, std::pair{l, b}}) {
      const double w = T[6] * cx + T[7] * cy + T[8];
      const double px = (T[0] * cx + T[1] * cy + T[2]) / w;
      const double py = (T[3] * cx + T[4] * cy + T[5]) / w;
      if (!(w > 1e-8) || !std::isfinite(px) || !std::isfinite(py)) {
        unbounded = true;
        break;
      }
      minX = std::min(minX, px), maxX = std::max(maxX, px);
      minY = std::min(minY, py), maxY = std::max(maxY, py);
    }
    if (unbounded) {
      bounds = {-kInfinity, -kInfinity, kInfinity, kInfinity};
    } else {
      bounds = {minX / scale, minY / scale, maxX / scale, maxY / scale};
      if (clip != nullptr && T[1] == 0 && T[3] == 0 && T[6] == 0 && T[7] == 0 && T[8] == 1)
        bounds = {std::max(bounds[0], (*clip)[0]), std::max(bounds[1], (*clip)[1]), std::min(bounds[2], (*clip)[2]),
                  std::min(bounds[3], (*clip)[3])};
    }
  } else {
    empty = true;
  }

  // The settled bounds go to the state block.
  S[12] = empty ? 0.0 : 1.0;
  std::copy(bounds.begin(), bounds.end(), S + 13);

  // Compared with the host's previous settle: shape changed, pair unchanged or all unchanged.
  std::int32_t result = 0;
  bool previousBounds = false;
  if (host != nullptr) {
    const SettleState& p = host->settle;
    S[17] = p.present ? 1.0 : 0.0;
    S[18] = p.pair[0];
    S[19] = p.pair[1];
    S[20] = p.hadBounds ? 1.0 : 0.0;
    std::copy(p.bounds.begin(), p.bounds.end(), S + 21);
    if (p.present) {
      for (int i : {0, 1, 3, 4, 6, 7, 8})
        if (T[i] != p.transform[static_cast<std::size_t>(i)]) result |= settle_result::kShapeChanged;
      const bool pairSame = S[10] == p.pair[0] && S[11] == p.pair[1];
      if (pairSame) result |= settle_result::kPairUnchanged;
      bool same = pairSame && (!empty) == (p.hadBounds != 0) && S[9] == p.opacity;
      if (same && !empty) same = bounds == p.bounds;
      for (int i = 0; same && i < 9; ++i) same = T[i] == p.transform[static_cast<std::size_t>(i)];
      if (same) result |= settle_result::kUnchanged;
      previousBounds = p.hadBounds != 0;
    }
  }

  // Damage traced for the old place, the new place or the whole surface, as the comparison and
  // the flags ask.
  const auto traceRect = [&](const HostRect& r, bool whole, std::int32_t mode) {
    TraceRecord record{r[0], r[1], r[2], r[3], whole, false};
    services_->damageTrace(trace, node, record, mode);
  };
  const HostRect previous = host != nullptr ? host->settle.bounds : HostRect{};
  if ((flags & settle_flag::kLeaveBehind) && previousBounds)
    traceRect(previous, previous[0] == -kInfinity && previous[1] == -kInfinity, 3);
  if ((result & settle_result::kShapeChanged) && !(result & settle_result::kUnchanged) && previousBounds &&
      services_->subtreeRaster(node)) {
    if ((flags & settle_flag::kForceFull) && trace.accumulator != 0 && !services_->forceFull(trace.accumulator))
      tarvo_native_fail("a damage accumulator used after its context was disposed");
    traceRect({0, 0, 0, 0}, true, 2);
  } else {
    if (!(flags & settle_flag::kLeaveBehind) && !(result & settle_result::kUnchanged) && previousBounds)
      traceRect(previous, previous[0] == -kInfinity && previous[1] == -kInfinity, 0);
    const bool skipNew =
        empty || (!(flags & settle_flag::kLeaveBehind) && (result & settle_result::kUnchanged) && previousBounds);
    if (!skipNew) traceRect(bounds, unbounded, (flags & settle_flag::kLeaveBehind) ? 4 : 1);
  }

  // This settle is stored as the host's previous one when the flags ask.
  if (host != nullptr && (flags & settle_flag::kStore)) {
    SettleState& p = host->settle;
    p.present = 1;
    std::copy(T, T + 9, p.transform.begin());
    p.opacity = S[9];
    p.pair[0] = S[10];
    p.pair[1] = S[11];
    p.hadBounds = S[12] != 0 ? 1 : 0;
    p.bounds = bounds;
  }
  return result | (previousBounds ? settle_result::kHadBounds : 0);
}

std::int32_t CompositorHosts::prewarm(std::int32_t id, std::int32_t canvasHandle) {
  Host* found = find(id);
  if (found == nullptr) return 0;
  Host& host = *found;
  gfx::Canvas* canvas = services_->canvas(canvasHandle);
  if (canvas == nullptr) tarvo_native_fail("a host composite on a canvas the module does not know");
  CompositeScope scope;
  scopeBegin(scope, host);
  const double* in = inputBlock_.data();
  const double x = in[host_input::kX], y = in[host_input::kY];
  const double fallbackScale = in[host_input::kFallbackScale], time = in[host_input::kTime];
  const std::int32_t flags = scope.flags, node = scope.node;

  // The walk's current host names this host while the prewarm runs.
  CurrentHost* current = services_->walkCurrentHost();
  CurrentHost saved;
  if (current != nullptr) {
    saved = *current;
    *current = CurrentHost{time, node, 0};
  }

  // The node takes the host, and its binding names the host.
  if (node >= 0) {
    host.node = node;
    binding(node).hostId = id;
  }

  // The entries committed as the node's draw list, when the flags ask for one and the host has
  // no image.
  std::int32_t result = 0;
  if ((flags & host_flag::kBuildList) && !host.image && node >= 0) {
    std::vector<HostDrawRecord> list;
    bool aborted = false;
    for (const HostEntry& e : host.entries) {
      HostDrawRecord r;
      if (e.kind == host_entry_kind::kPicture) {
        r.kind = host_draw_kind::kPicture;
        r.picture = e.picture;
        r.forwarded = e.forwarded;
        r.rect = e.hasRect ? e.rect : HostRect{kNaN, kNaN, kNaN, kNaN};
      } else if ((e.kind == host_entry_kind::kScript || e.kind == host_entry_kind::kChild) && e.node >= 0) {
        r.kind = host_draw_kind::kChild;
        r.node = e.node;
      } else {
        aborted = true;
        break;
      }
      list.push_back(std::move(r));
    }
    if (!aborted && bindingCommit(binding(node), list, canvas, 2, host.sameTransform, kInfinity, node)) result = 1;
  }

  // The canvas key and the scale entry images are made at.
  CanvasKey key;
  captureKey(key, canvas, node, x, y);
  const gfx::Matrix total = canvas->getTotalMatrix();
  const double det = double{total[0]} * total[4] - double{total[1]} * total[3];
  const double s = std::isfinite(det) && det != 0 ? std::sqrt(std::fabs(det)) : fallbackScale;

  // The entries: children stamped and announced to the script, pictures drawn, and cacheable
  // ones taken as entry images ahead of time within the byte budget.
  bool childSincePicture = false;
  for (std::size_t index = 0; index < host.entries.size(); ++index) {
    HostEntry& e = host.entries[index];
    if (e.kind != host_entry_kind::kPicture) {
      if (e.kind == host_entry_kind::kChild) {
        const std::int32_t child = e.node < 0 ? host.node : e.node;
        if (child >= 0 && scene_.installed() && scene_.node(child).kind >= 0 && scene_.node(child).kind <= 2)
          stamps_.stampSubtree(scene_, child);
        childSincePicture = true;
      }
      if (imports_ != nullptr) imports_->hostChild(static_cast<std::int32_t>(index), 0);
      continue;
    }
    if (!(flags & host_flag::kPrewarm)) continue;
    count(host_counter::kPrewarmSeen);
    const bool mayCache = key.valid && !childSincePicture && (flags & 0x1003C) == host_flag::kPrewarm &&
                          (e.flags & host_entry_flag::kEntryCacheable) && e.hasRect;
    childSincePicture = false;
    if (!mayCache) {
      entryDraw(canvas, e, x, y);
      continue;
    }
    const double w = (std::ceil(e.rect[2] * s) + 1) - (std::floor(e.rect[0] * s) - 1);
    const double h = (std::ceil(e.rect[3] * s) + 1) - (std::floor(e.rect[1] * s) - 1);
    const double hw = w / s, hh = h / s;
    const bool cacheable = hw > 0 && hh > 0 && hw * hh <= config_.areaLimit && w <= config_.sizeLimit &&
                           h <= config_.sizeLimit && key.valid;
    if (e.image && (!cacheable || !keysEqual(e.key, key) || e.scale != s)) {
      entryCacheRelease(e);
      e.stable = 0;
    }
    const gfx::IRect device = keyDeviceRect(key, e.rect);
    if (e.image || !cacheable) {
      if (!(flags & host_flag::kNoCacheDraw) && e.image) {
        cacheBlit(canvas, e.image.get(), e.deviceRect);
        count(host_counter::kPrewarmDrawn);
      } else {
        entryDraw(canvas, e, x, y);
      }
      continue;
    }
    if (config_.cacheBytes + static_cast<double>(device.width()) * device.height() * 4 <= config_.byteBudget) {
      e.stable = config_.warmUp;
      entryDraw(canvas, e, x, y);
      if (entrySnapshot(e, canvas, key, s)) {
        count(host_counter::kPrewarmTaken);
        event(0, 0, 0, e.width, e.height, e.bytes, 17);
      }
    } else {
      entryDraw(canvas, e, x, y);
    }
  }

  // The key is cleared, the walk's current host restored and the scope closed.
  key = CanvasKey{};
  if (current != nullptr) *current = saved;
  scopeEnd(scope);
  return result;
}

}  // namespace tarvo::render::scene
