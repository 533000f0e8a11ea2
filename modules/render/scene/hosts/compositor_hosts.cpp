/*
 * Keeps compositor hosts: recorded lists of pictures and child nodes, the images cached from them,
 * and per-node bindings that hold a committed draw list. A caller creates a host, fills the buffer
 * from recordInput and calls record; a composite then runs between scopeBegin and scopeEnd, during
 * which the host's entries must not change. Canvas keys describe what lay under a drawing, so that
 * equal keys allow reuse. The counts and bytes in config_ follow the live images, which is why
 * images are given up through cacheRelease and entryCacheRelease.
 */
#include "scene/hosts/compositor_hosts.h"

#include <algorithm>
#include <cmath>

#include "gfx/paint.h"
#include "runtime/conversions.h"
#include "runtime/fatal.h"

namespace tarvo::render::scene {

namespace {
constexpr const char* kTouchedWhileCompositing = "a host touched while it composites";
// A recorded row holds the kind, a picture handle or node, the left, top, right and bottom of the
// rectangle, and the flags.
constexpr std::size_t kRowDoubles = 7;
}  // namespace

// This default adds nothing to the list. ancestryChain then does not find the child under its
// parent, so a key for a node that has a parent stays invalid until a subclass supplies the order.
void HostServices::paintOrder(std::int32_t, std::vector<std::int32_t>&) {}

void HostServices::forwardedPlay(gfx::Canvas* canvas, const gfx::Picture* picture) {
  ForwardingCanvas forwarding(canvas, activeForwarding());
  forwarding.drawPicture(picture);
}

// No reference is taken here. A caller that keeps the picture has to retain it, as record does.
gfx::Picture* HostServices::picture(std::uint32_t handle) {
  // Module addresses are the objects themselves in the module build.
  return reinterpret_cast<gfx::Picture*>(static_cast<std::uintptr_t>(handle));
}

// An unknown id gives null, which the callers treat as nothing to do. Hosts sit behind unique_ptr,
// so the pointer stays good while others are added, but not after dispose.
Host* CompositorHosts::find(std::int32_t id) {
  const auto found = hosts_.find(id);
  return found == hosts_.end() ? nullptr : found->second.get();
}

// Creates an empty binding when the node has none; findBinding is the lookup that leaves the map
// as it is.
HostBinding& CompositorHosts::binding(std::int32_t node) { return bindings_[node]; }

HostBinding* CompositorHosts::findBinding(std::int32_t node) {
  const auto found = bindings_.find(node);
  return found == bindings_.end() ? nullptr : &found->second;
}

std::int32_t CompositorHosts::create() {
  // Ids count up instead of filling the gaps that dispose leaves. In a binding, the host id 0
  // stands for no host.
  const auto id = static_cast<std::int32_t>(++nextId_);
  auto host = std::make_unique<Host>();
  host->id = id;
  hosts_[id] = std::move(host);
  return id;
}

void CompositorHosts::releaseAll(Host& host) {
  cacheRelease(host);
  // The entries' images have to be given back before entriesClear, which destroys entries without
  // correcting the cache totals.
  for (HostEntry& entry : host.entries) entryCacheRelease(entry);
  entriesClear(host);
  host.sameTransform = 0;
}

void CompositorHosts::dispose(std::int32_t id) {
  Host* host = find(id);
  if (host == nullptr) return;
  if (host->node >= 0) {
    // The node may have been bound to another host since, so the binding is reset and unlinked
    // only while it still names this one.
    if (HostBinding* b = findBinding(host->node); b != nullptr && b->hostId == id) {
      bindingReset(*b);
      b->hostId = 0;
    }
  }
  // Unlike release, which can wait for the end of the composite, dispose would free a host that
  // the running scope still points to, so it is fatal.
  if (host->compositing) tarvo_native_fail(kTouchedWhileCompositing);
  host->stamped = 0;
  cacheRelease(*host);
  for (HostEntry& entry : host->entries) entryCacheRelease(entry);
  entriesClear(*host);
  hosts_.erase(id);
}

// Stores limits without evicting anything. entrySnapshot compares with the byte budget when it
// takes a new image, so a lower budget leaves the images already held in place.
void CompositorHosts::configure(std::int32_t warmUp, double area, double bytes, double size, double quiet,
                                double glyphBytes) {
  services_->setGlyphCacheLimit(toHandle(glyphBytes));
  config_.warmUp = warmUp;
  config_.areaLimit = area;
  config_.byteBudget = bytes;
  config_.sizeLimit = size;
  config_.quietTime = quiet;
}

// The block is rebuilt on each call and belongs to this object, so the numbers behind the pointer
// last until the next call.
double* CompositorHosts::ledger() {
  const TextRasterStats text = services_->textRasterStats();
  ledgerBlock_ = {config_.cacheCount, config_.cacheBytes, config_.stageBytes, text.live,
                  text.bytes,         text.made,          text.released};
  return ledgerBlock_.data();
}

std::int32_t CompositorHosts::cached(std::int32_t id) {
  const Host* host = find(id);
  if (host == nullptr) return 0;
  if (host->image) return 1;
  for (const HostEntry& entry : host->entries)
    if (entry.image) return 1;
  return 0;
}

// Answers for the host's own image alone. A host with images just in its entries gives zeros here
// although cached returns 1 for it.
std::array<double, 3> CompositorHosts::cachedTexture(std::int32_t id) {
  const Host* host = find(id);
  if (host == nullptr || !host->image) return {0, 0, 0};
  return {host->width, host->height, host->scale};
}

bool CompositorHosts::holdsImage(std::int32_t node) {
  const HostBinding* b = findBinding(node);
  return b != nullptr && b->hostId != 0 && cached(b->hostId) != 0;
}

std::int32_t CompositorHosts::release(std::int32_t id) {
  Host* host = find(id);
  if (host == nullptr) return 0;
  if (host->node >= 0) {
    if (HostBinding* b = findBinding(host->node); b != nullptr && b->hostId == id) bindingReset(*b);
  }
  host->stamped = 0;
  if (host->compositing) {
    // The running composite still uses the entries, so the release is noted and scopeEnd carries
    // it out. The caller gets 0, as if no image had been held.
    host->releasePending = 1;
    return 0;
  }
  const std::int32_t result = cacheRelease(*host);
  for (HostEntry& entry : host->entries) entryCacheRelease(entry);
  entriesClear(*host);
  host->sameTransform = 0;
  return result;
}

// Gives up the images but keeps the entries and the binding, so the host can still be drawn from
// its recorded pictures.
std::int32_t CompositorHosts::releaseCaches(std::int32_t id) {
  Host* host = find(id);
  if (host == nullptr) return 0;
  if (host->compositing) tarvo_native_fail(kTouchedWhileCompositing);
  const std::int32_t result = cacheRelease(*host);
  for (HostEntry& entry : host->entries) entryCacheRelease(entry);
  return result;
}

void CompositorHosts::stamp(std::int32_t id, double a, double b, double c, double d, double e) {
  Host* host = find(id);
  if (host == nullptr) return;
  host->stamps = {a, b, c, d, e};
  host->stamped = 1;
}

void CompositorHosts::drop(std::int32_t node, std::int32_t forget) {
  HostBinding* b = findBinding(node);
  if (b != nullptr) bindingReset(*b);
  if (forget == 0) return;
  services_->forgetNode(node);
  // Forgetting may have run script code; look the binding up again.
  if ((b = findBinding(node)) != nullptr) {
    b->state = 0;
    // This cuts the link from the node to its host; the host itself stays in the map until it is
    // disposed.
    b->hostId = 0;
  }
}

// Returns what was given up: 0 for no image, 1 for a plain image, 3 for a stage image, whose bytes
// are counted in stageBytes as well. The size and the stage mark are read first and reset after
// that, or the totals would be wrong.
std::int32_t CompositorHosts::cacheRelease(Host& host) {
  std::int32_t result = 0;
  if (host.image) {
    config_.cacheCount -= 1;
    config_.cacheBytes -= host.bytes;
    if (host.stageImage) config_.stageBytes -= host.bytes;
    host.image = nullptr;
    result = host.stageImage ? 3 : 1;
  }
  host.imageKey = CanvasKey{};
  host.deviceRect = {};
  host.bounds = {};
  host.bytes = host.width = host.height = host.scale = 0;
  host.stable = 0;
  host.bakedStage = FlattenStage{};
  host.imageStage = FlattenStage{};
  host.stageMatched = 0;
  host.stageImage = 0;
  return result;
}

// Takes the image out of the totals and clears its measurements. The recorded picture, rectangle
// and stable value stay, so the entry can still be drawn.
void CompositorHosts::entryCacheRelease(HostEntry& entry) {
  if (entry.image) {
    config_.cacheCount -= 1;
    config_.cacheBytes -= entry.bytes;
    entry.image = nullptr;
  }
  entry.key = CanvasKey{};
  entry.deviceRect = {};
  entry.bytes = entry.width = entry.height = entry.scale = 0;
}

// Destroys the entries from last to first, an order that std::vector::clear does not promise.
void CompositorHosts::entriesClear(Host& host) {
  while (!host.entries.empty()) host.entries.pop_back();
}

// Empties the binding but leaves its state and host id, which callers clear where they need to.
// Motion values go back to the cache, newest first, before the list is dropped. The list stamp
// changes here and in bindingCommit, whenever the draws are replaced.
void CompositorHosts::bindingReset(HostBinding& b) {
  b.expiry = std::numeric_limits<double>::infinity();
  b.valid = 0;
  if (MotionCache* motion = services_->motionCache()) {
    for (auto it = b.motion.rbegin(); it != b.motion.rend(); ++it) motion->release(it->value);
  }
  while (!b.motion.empty()) b.motion.pop_back();
  while (!b.draws.empty()) b.draws.pop_back();
  b.key = CanvasKey{};
  b.listStamp += 1;
}

// Makes room for at least one row, so zero or negative counts still get a usable pointer. The
// buffer grows and is not shrunk; three rows need 21 doubles. A later call that grows it can move
// the block, so rows are written after the call and before record.
double* CompositorHosts::recordInput(std::int32_t rows) {
  const std::size_t needed = static_cast<std::size_t>(std::max(rows, 1)) * kRowDoubles;
  if (recordBuffer_.size() < needed) recordBuffer_.resize(needed, 0.0);
  return recordBuffer_.data();
}

void CompositorHosts::record(std::int32_t id, std::int32_t rows, std::int32_t flag) {
  Host* host = find(id);
  if (host == nullptr) return;
  // Stamping the node's subtree puts canvas keys that list those stamps out of date, since what
  // the host shows is about to change.
  if (host->node >= 0 && scene_.installed()) stamps_.stampSubtree(scene_, host->node);
  if (host->compositing) tarvo_native_fail(kTouchedWhileCompositing);
  // The entries' images go with them, so the statistics keep equal to the live images.
  for (HostEntry& entry : host->entries) entryCacheRelease(entry);
  entriesClear(*host);
  host->sameTransform = flag != 0 ? 1 : 0;
  // Taken as an unsigned count, so that a negative row count never fits.
  const std::uint64_t needed = std::uint64_t{static_cast<std::uint32_t>(rows)} * kRowDoubles;
  // A count of -1 turns into 4294967295 rows, about 30 billion doubles, and ends here.
  if (recordBuffer_.size() < needed) tarvo_native_fail("a host record holds more chunks than its buffer");
  // The old entries are already gone at this point, so recording zero rows empties the host.
  if (rows < 1) return;
  host->entries.reserve(static_cast<std::size_t>(rows));
  for (std::int32_t i = 0; i < rows; ++i) {
    const double* row = recordBuffer_.data() + static_cast<std::size_t>(i) * kRowDoubles;
    HostEntry entry;
    entry.kind = toInt32(row[0]);
    entry.flags = toInt32(row[6]);
    if (entry.kind == host_entry_kind::kPicture) {
      entry.node = -1;
      // A zero handle leaves both picture fields empty, and entryDraw then draws nothing for the
      // entry. Otherwise the entry holds its own reference, in one field or the other depending on
      // the forwarded flag.
      if (const std::uint32_t handle = toHandle(row[1]); handle != 0) {
        auto picture = gfx::Ref<gfx::Picture>::retain(services_->picture(handle));
        if (entry.flags & host_entry_flag::kForwarded) entry.forwarded = std::move(picture);
        else entry.picture = std::move(picture);
      }
    } else {
      entry.node = toInt32(row[1]);
    }
    // NaN in the left edge is how a row says that it has no rectangle.
    entry.hasRect = std::isnan(row[2]) ? 0 : 1;
    entry.rect = {row[2], row[3], row[4], row[5]};
    host->entries.push_back(std::move(entry));
  }
}

// ---- composite scopes, canvas keys, draws ----

void CompositorHosts::scopeBegin(CompositeScope& scope, Host& host) {
  scope.host = &host;
  scope.flags = toInt32(inputBlock_[host_input::kFlags]);
  scope.node = toInt32(inputBlock_[host_input::kNode]);
  scope.counters.fill(0);
  scope.paintChildren = std::move(callbacks_->entryNodeWalk);
  // A move need not leave its source empty, so the callback is cleared by hand.
  callbacks_->entryNodeWalk = nullptr;
  scope.motionDraw = std::move(callbacks_->motionEntryDraw);
  callbacks_->motionEntryDraw = nullptr;
  if (host.compositing) tarvo_native_fail(kTouchedWhileCompositing);
  host.compositing = 1;
  // The outer scope and its switches are remembered here, which makes the scopes a stack: they
  // have to end in the reverse order of their beginning.
  scope.previous = config_.scope;
  scope.previousCounting = config_.counting;
  scope.previousTracing = config_.tracing;
  config_.scope = &scope;
  config_.counting = (scope.flags & host_flag::kCounting) ? 1 : 0;
  config_.tracing = (scope.flags & host_flag::kTracing) ? 1 : 0;
}

void CompositorHosts::scopeEnd(CompositeScope& scope) {
  // The block receives the counters of the scope that ended last; a nested scope's numbers are not
  // added to the outer one.
  std::copy(scope.counters.begin(), scope.counters.end(), countersBlock_.begin());
  config_.scope = scope.previous;
  config_.counting = scope.previousCounting;
  config_.tracing = scope.previousTracing;
  Host& host = *scope.host;
  host.compositing = 0;
  // A release asked for during the composite happens now, after the compositing mark is off.
  if (host.releasePending) {
    host.releasePending = 0;
    host.stamped = 0;
    releaseAll(host);
  }
  scope.paintChildren = nullptr;
  scope.motionDraw = nullptr;
}

// Adds to the innermost scope, and just when that scope asked for counting; outer scopes get
// nothing.
void CompositorHosts::count(int slot, double amount) {
  if (config_.counting && config_.scope != nullptr) config_.scope->counters[static_cast<std::size_t>(slot)] += amount;
}

void CompositorHosts::event(std::int32_t scope, std::int32_t event, std::int32_t reason, double d1, double d2,
                            double d3, double d4, double d5, double d6, double d7) {
  if (config_.tracing && imports_ != nullptr) imports_->hostEvent(scope, event, reason, d1, d2, d3, d4, d5, d6, d7);
}

void CompositorHosts::flatten(FlattenStage& stage, std::int32_t operation, double* out) {
  double* const previous = flattenOut_;
  flattenOut_ = out;
  // The address keeps the low 32 bits of the pointer, so flattenOut_ holds the full pointer while
  // the read runs. The earlier pointer is put back afterwards, which lets calls nest.
  const auto address = static_cast<std::int32_t>(reinterpret_cast<std::uintptr_t>(out));
  stage_.read(*imports_, stage, operation, out != nullptr ? address : 0);
  flattenOut_ = previous;
}

void CompositorHosts::stampChild(std::int32_t node) {
  if (node < 0 || !scene_.installed() || scene_.node(node).kind > 2) return;
  stamps_.stampSubtree(scene_, node);
}

namespace {

// Lists the stamps of what can lie under the node: the node itself, then for each ancestor its own
// and glass stamps and the siblings painted before the branch. Later siblings paint on top and are
// left out. A node under the root with two earlier siblings gives 4 + 3 + 8 = 15 numbers.
bool ancestryChain(const SceneArrays& scene, const ChangeStamps& stamps, HostServices& services, std::int32_t node,
                   std::vector<double>& list) {
  const auto record = [&](std::int32_t slot) {
    const double* g = scene.geometryOf(slot);
    list.insert(list.end(), {static_cast<double>(slot), g[geometry::kOwnStamp], g[geometry::kGeometryStamp],
                             stamps.stampsOf(slot).subtree});
  };
  record(node);
  std::vector<std::int32_t> children;
  for (std::int32_t a = node;;) {
    const std::int32_t h = scene.node(a).parent;
    if (h < 0) return true;
    list.insert(list.end(), {static_cast<double>(h), stamps.stampsOf(h).own, services.glassStamp(h)});
    children.clear();
    services.paintOrder(h, children);
    const auto at = std::find(children.begin(), children.end(), a);
    // A child missing from its parent's paint order leaves no way to tell what lies under it, so
    // the caller keeps the key invalid.
    if (at == children.end()) return false;
    for (auto it = children.begin(); it != at; ++it) record(*it);
    a = h;
  }
}

bool matrixFinite(const gfx::Matrix& m) {
  for (float v : m.values())
    if (!std::isfinite(v)) return false;
  return true;
}

// Casting NaN or an out-of-range double to an integer is undefined in C++, so NaN becomes 0 and
// the rest is clamped first.
std::int32_t clampToInt(double v) {
  if (std::isnan(v)) return 0;
  return static_cast<std::int32_t>(std::clamp(v, -2147483648.0, 2147483647.0));
}

}  // namespace

// The key starts invalid and becomes valid in the last line, so each early return leaves one that
// matches nothing. Without a node or an installed scene it carries no stamps and rests on the
// canvas state alone.
void CompositorHosts::captureKey(CanvasKey& key, gfx::Canvas* canvas, std::int32_t node, double x, double y) {
  key = CanvasKey{};
  if (canvas == nullptr) return;
  key.canvas = services_->handleOf(canvas);
  // Holding a reference keeps the surface alive as long as the key, so a new surface cannot turn
  // up at the same address and compare equal.
  key.surface = gfx::Ref<gfx::Surface>::retain(canvas->getSurface());
  if (!key.surface) return;
  const bool inScene = node >= 0 && scene_.installed();
  if (inScene) {
    std::int32_t root = node;
    while (scene_.node(root).parent >= 0) root = scene_.node(root).parent;
    key.rootSlot = root;
    if (!ancestryChain(scene_, stamps_, *services_, node, key.stamps)) return;
  }
  key.total = canvas->getTotalMatrix();
  // Surfaces here draw with no device matrix of their own.
  key.device = gfx::Matrix();
  key.clip = canvas->getDeviceClipBounds();
  key.x = x;
  key.y = y;
  key.valid = matrixFinite(key.total) && matrixFinite(key.device) && !key.total.hasPerspective() ? 1 : 0;
}

// Two invalid keys are not equal, so a failed capture cannot pass for a match.
bool CompositorHosts::keysEqual(const CanvasKey& a, const CanvasKey& b) {
  return a.valid && b.valid && a.canvas == b.canvas && a.surface == b.surface && a.rootSlot == b.rootSlot &&
         a.stamps == b.stamps && a.total == b.total && a.device == b.device && a.clip.left == b.clip.left &&
         a.clip.top == b.clip.top && a.clip.right == b.clip.right && a.clip.bottom == b.clip.bottom && a.x == b.x &&
         a.y == b.y;
}

// Gives the device pixels the rectangle may touch, with one pixel of margin, cut to the key's
// clip. Under an identity matrix, edges 10.2 and 20.5 become floor(9.2) = 9 and ceil(21.5) = 22.
// Outside the clip the result is empty.
gfx::IRect CompositorHosts::keyDeviceRect(const CanvasKey& key, const HostRect& rect) {
  const gfx::Rect moved = gfx::Rect::makeLTRB(static_cast<float>(rect[0] + key.x), static_cast<float>(rect[1] + key.y),
                                              static_cast<float>(rect[2] + key.x), static_cast<float>(rect[3] + key.y));
  const gfx::Rect mapped = key.total.mapRect(moved);
  gfx::IRect out = gfx::IRect::makeLTRB(
      clampToInt(std::floor(double{mapped.left} - 1)), clampToInt(std::floor(double{mapped.top} - 1)),
      clampToInt(std::ceil(double{mapped.right} + 1)), clampToInt(std::ceil(double{mapped.bottom} + 1)));
  if (!out.intersect(key.clip)) return {};
  return out;
}

namespace {
bool snapshotable(const gfx::IRect& r) {
  // The differences are taken in 64 bits because clamped edges can lie 4294967295 apart, which
  // would overflow an int.
  return !r.isEmpty() && std::int64_t{r.right} - r.left < (std::int64_t{1} << 31) &&
         std::int64_t{r.bottom} - r.top < (std::int64_t{1} << 31);
}
}  // namespace

// Takes an image of the entry's pixels from the key's surface. The entry must hold no image yet,
// because the new one replaces the field without taking an old one out of the totals.
bool CompositorHosts::entrySnapshot(HostEntry& entry, gfx::Canvas*, const CanvasKey& key, double scale) {
  const gfx::IRect rect = keyDeviceRect(key, entry.rect);
  const double t0 = imports_->now();
  gfx::Ref<gfx::Image> image;
  if (snapshotable(rect) && key.surface) image = key.surface->makeImageSnapshot(rect);
  if (!image) {
    // A failed snapshot starts the entry's stable value over, while one that is over budget leaves
    // it as it was.
    entry.stable = 0;
    return false;
  }
  // Counts four bytes a pixel and takes the larger of the requested area and the image received;
  // 100 by 50 pixels make 20000 bytes.
  const double bytes = std::max(static_cast<double>(rect.width()) * rect.height() * 4,
                                static_cast<double>(image->width()) * image->height() * 4);
  if (config_.cacheBytes + bytes > config_.byteBudget) {
    count(host_counter::kEntryOverBudget);
    return false;
  }
  entry.image = std::move(image);
  entry.key = key;
  entry.deviceRect = rect;
  entry.bytes = bytes;
  entry.width = rect.width();
  entry.height = rect.height();
  entry.scale = scale;
  config_.cacheCount += 1;
  config_.cacheBytes += bytes;
  count(host_counter::kEntryTakeTime, imports_->now() - t0);
  count(host_counter::kEntryTaken);
  return true;
}

void CompositorHosts::cacheBlit(gfx::Canvas* canvas, const gfx::Image* image, const gfx::IRect& deviceRect) {
  canvas->save();
  // The image was taken in device pixels, so it goes back under an identity matrix; the clip stays
  // in force.
  canvas->setMatrix(gfx::Matrix());
  gfx::Paint paint;
  // The snapshot already contains what lay under the entry, so it replaces the pixels. Blending it
  // over them would apply translucent parts twice.
  paint.setBlendMode(gfx::BlendMode::kSrc);
  const gfx::Rect dst = deviceRect.toRect();
  canvas->drawImageRect(image, dst, gfx::SamplingOptions{}, &paint);
  services_->inspect(canvas, -1, "cache-blit", image->uniqueId(), dst);
  canvas->restore();
}

// Plays the entry's picture at the offset, through the forwarding canvas if it was recorded as
// forwarded. A node entry has neither picture and draws nothing here.
void CompositorHosts::entryDraw(gfx::Canvas* canvas, const HostEntry& entry, double x, double y) {
  canvas->save();
  canvas->translate(static_cast<float>(x), static_cast<float>(y));
  if (entry.forwarded) {
    services_->forwardedPlay(canvas, entry.forwarded.get());
  } else if (entry.picture) {
    services_->inspect(canvas, entry.node, "host-picture", entry.picture->uniqueID(), entry.picture->cullRect());
    canvas->drawPicture(entry.picture.get());
  }
  canvas->restore();
}

// True means that the rectangle surely misses the clip; perspective or a non-finite number gives
// false, so the drawing goes ahead. Touching edges count as a miss: at scale 2 a mapped left edge
// of 200 becomes 100, which a clip ending at 100 rejects. A scale of 0 is taken as 1.
bool CompositorHosts::quickReject(const HostRect& clip, const HostRect& rect, const gfx::Matrix& matrix, double scale,
                                  double x, double y) {
  if (matrix.hasPerspective()) return false;
  const gfx::Rect moved = gfx::Rect::makeLTRB(static_cast<float>(rect[0] + x), static_cast<float>(rect[1] + y),
                                              static_cast<float>(rect[2] + x), static_cast<float>(rect[3] + y));
  const gfx::Rect mapped = matrix.mapRect(moved);
  const double s = scale == 0 ? 1 : scale;
  const double l = mapped.left / s, t = mapped.top / s, r = mapped.right / s, b = mapped.bottom / s;
  for (double v : {l, t, r, b, clip[0], clip[1], clip[2], clip[3]})
    if (!std::isfinite(v)) return false;
  return r <= clip[0] || l >= clip[2] || b <= clip[1] || t >= clip[3];
}

bool CompositorHosts::bindingCommit(HostBinding& b, std::vector<HostDrawRecord>& list, gfx::Canvas* canvas,
                                    std::int32_t mode, std::uint8_t sameTransform, double expiry, std::int32_t) {
  const bool plain = std::all_of(list.begin(), list.end(), [](const HostDrawRecord& r) {
    return r.kind == host_draw_kind::kPicture || r.kind == host_draw_kind::kChild;
  });
  // Neither of these two refusals changes the binding or the list. A list with anything besides
  // pictures and children needs mode 0, and the binding must be in state 2 for mode 2 or state 1
  // for the others.
  if (!plain && mode != 0) return false;
  if (b.state != (mode == 2 ? 2 : 1)) return false;
  // Motion entries of pictures still drawn stay, in their order; the others go.
  std::vector<MotionEntry> kept;
  std::vector<MotionEntry> dropped;
  for (MotionEntry& e : b.motion) {
    // A motion entry stays if its picture is drawn by the new list. This has to be settled before
    // the list is moved away below.
    const bool drawn = std::any_of(list.begin(), list.end(), [&](const HostDrawRecord& r) {
      return r.kind == host_draw_kind::kPicture && r.picture && r.picture == e.picture;
    });
    (drawn ? kept : dropped).push_back(std::move(e));
  }
  if (MotionCache* motion = services_->motionCache())
    for (MotionEntry& e : dropped) motion->release(e.value);
  b.motion = std::move(kept);
  while (!b.draws.empty()) b.draws.pop_back();
  b.draws = std::move(list);
  list.clear();
  b.committed = b.latest;
  if (mode == 2)
    for (int i = 27; i < kFrameRecordDoubles; ++i) b.committed[static_cast<std::size_t>(i)] = kNaN;
  b.sameTransform = sameTransform;
  b.plain = plain ? 1 : 0;
  if (plain) {
    b.key = CanvasKey{};
  } else {
    // Fields 26, 29 and 30 of the committed record supply the node and the x and y offset, so the
    // record has to be copied before this call.
    captureKey(b.key, canvas, toInt32(b.committed[26]), b.committed[29], b.committed[30]);
  }
  // The commit uses up the state, so a second commit is refused until the state is set again.
  b.state = 0;
  b.expiry = expiry;
  b.valid = 1;
  b.keyChecked = mode != 1 ? 1 : 0;
  b.listStamp += 1;
  return true;
}

}  // namespace tarvo::render::scene
