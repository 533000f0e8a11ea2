/*
 * Keeps the page's native surfaces by id, puts their layers into the tree, feeds still pictures
 * into them and captures them with their geometry. The id table has its own lock and can be used
 * from several threads, while the layer tree and the stored geometry belong to the main thread;
 * tree changes from `add`, `remove` and the destructor are therefore posted there when needed. A
 * new layer is registered at once and joins the tree later, so the posted step checks that it is
 * still current. New frames and tree changes end in one merged commit.
 */
#include "realm/surfaces/tarvo_surfaces.h"

#include <cmath>
#include <cstring>
#include <future>

#include "realm/layers/media_time.h"
#include "realm/surfaces/layout_values.h"
#include "realm/surfaces/motion_sampling.h"
#include "realm/surfaces/strict_base64.h"
#include "tarvo/dispatch/queue.h"
#include "json/BoundedJSON.h"
#include "lanes/pixel_conversions.h"

namespace tarvo::realm {

std::shared_ptr<TarvoSurfaces> TarvoSurfaces::create(std::shared_ptr<Layer> root, std::function<double()> scale,
                                                     AfterPageUpdates afterPageUpdates,
                                                     std::function<void()> layersChanged) {
  // The object has to live in a shared_ptr, because its methods hand `weak_from_this` to queued
  // blocks.
  std::shared_ptr<TarvoSurfaces> surfaces(new TarvoSurfaces());
  surfaces->root_ = std::move(root);
  surfaces->scale_ = std::move(scale);
  surfaces->afterPageUpdates_ = std::move(afterPageUpdates);
  surfaces->layersChanged_ = std::move(layersChanged);
  return surfaces;
}

void TarvoSurfaces::scheduleCommit() {
  // The flag merges requests: three calls before the main queue gets to run give one
  // `layersChanged_` call.
  if (!layersChanged_ || commitPending_.exchange(true)) return;
  std::weak_ptr<TarvoSurfaces> weak = weak_from_this();
  dispatch::mainQueue().async([weak] {
    auto self = weak.lock();
    if (!self) return;
    // Cleared before the callback, so a change that arrives during the commit schedules another
    // one and is not lost.
    self->commitPending_ = false;
    self->layersChanged_();
  });
}

namespace {

// Breaks the surface's own cycle (container → surface → container).
void detach(TarvoSurfaceLayer& layer) {
  layer.removeFromSuperlayer();
  if (layer.containerLayer) layer.containerLayer->removeFromSuperlayer();
  if (layer.clipLayer) layer.clipLayer->removeFromSuperlayer();
  layer.releaseTextures();
}

}  // namespace

TarvoSurfaces::~TarvoSurfaces() {
  std::vector<std::shared_ptr<TarvoSurfaceLayer>> alive;
  // `made_` also covers layers that a later `add` of the same id pushed out of `byId_`; without it
  // their cycles would never be broken.
  for (auto& weak : made_)
    if (auto layer = weak.lock()) alive.push_back(std::move(layer));
  auto detachAll = [alive = std::move(alive)] {
    for (const auto& layer : alive) detach(*layer);
  };
  // The tree is the main thread's; the last owner may be a realm thread.
  if (dispatch::isMainThread()) detachAll();
  else dispatch::mainQueue().async(std::move(detachAll));
}

// Returns a copy, so callers can walk the layers without holding the lock.
std::map<int32_t, std::shared_ptr<TarvoSurfaceLayer>> TarvoSurfaces::layers() const {
  std::lock_guard lock(byIdLock_);
  return byId_;
}

// Builds clip > container > surface and registers the layer before it is in the tree, so the
// caller can start drawing at once. Only the posted `join` touches `root_`, which lets this run
// off the main thread.
std::shared_ptr<TarvoSurfaceLayer> TarvoSurfaces::add(int32_t id) {
  auto layer = std::make_shared<TarvoSurfaceLayer>(id);
  layer->clipLayer = std::make_shared<SurfaceSublayer>();
  layer->clipLayer->masksToBounds = true;
  layer->clipLayer->anchorPoint = {0, 0};
  layer->clipLayer->hidden = true;
  layer->containerLayer = std::make_shared<SurfaceSublayer>();
  layer->containerLayer->addSublayer(layer);
  layer->clipLayer->addSublayer(layer->containerLayer);
  std::weak_ptr<TarvoSurfaces> weak = weak_from_this();
  // Held weakly, because the layer stores this callback and would otherwise keep the whole
  // collection alive.
  layer->setContentsChanged([weak] {
    if (auto self = weak.lock()) self->scheduleCommit();
  });
  {
    std::lock_guard lock(byIdLock_);
    byId_[id] = layer;  // an earlier layer of the id stays in the tree until removed
    std::erase_if(made_, [](const auto& weak) { return weak.expired(); });
    made_.push_back(layer);
  }
  dispatch::mainQueue().async([weak, layer] {
    if (auto self = weak.lock()) self->join(layer);
  });
  return layer;
}

void TarvoSurfaces::join(const std::shared_ptr<TarvoSurfaceLayer>& layer) {
  {
    std::lock_guard lock(byIdLock_);
    auto it = byId_.find(layer->surfaceId());
    // After two quick `add` calls for one id, the first layer's join finds the second one here and
    // stops, so only the current layer is attached.
    if (it == byId_.end() || it->second != layer) return;  // removed or replaced meanwhile
  }
  layer->contentsScale = scale_ ? scale_() : 1;
  root_->addSublayer(layer->clipLayer);
  // Geometry that was stored before the layer joined is applied now.
  if (auto entry = geometry_.find(layer->surfaceId()); entry != geometry_.end()) apply(entry->second, *layer);
  scheduleCommit();
}

void TarvoSurfaces::remove(const std::vector<std::shared_ptr<TarvoSurfaceLayer>>& layers) {
  {
    std::lock_guard lock(byIdLock_);
    for (const auto& layer : layers) {
      if (!layer) continue;
      auto it = byId_.find(layer->surfaceId());
      // Compared by identity, so removing an old layer leaves a newer one under the same id
      // registered.
      if (it != byId_.end() && it->second == layer) byId_.erase(it);
    }
  }
  std::weak_ptr<TarvoSurfaces> weak = weak_from_this();
  dispatch::mainQueue().async([weak, layers] {
    // The layers are detached even if the collection is gone by then; only the commit needs it.
    for (const auto& layer : layers)
      if (layer) detach(*layer);
    if (auto self = weak.lock()) self->scheduleCommit();
  });
}

void TarvoSurfaces::drop(int32_t id) {
  std::shared_ptr<TarvoSurfaceLayer> layer;
  {
    std::lock_guard lock(byIdLock_);
    if (auto it = byId_.find(id); it != byId_.end()) layer = it->second;
  }
  // Called after the lock scope has ended, because `remove` takes `byIdLock_` itself.
  if (layer) remove({layer});
  // `join` and `forget` use `geometry_` on the main queue without a lock, so `drop` has to run on
  // the main thread.
  geometry_.erase(id);
  motions_.erase(id);
}

// Forgets the stored geometry only: layers keep their present properties, but one that joins later
// starts without any until it is stored again.
void TarvoSurfaces::forget() {
  std::weak_ptr<TarvoSurfaces> weak = weak_from_this();
  dispatch::mainQueue().async([weak] {
    if (auto self = weak.lock()) self->geometry_.clear();
  });
}

// Shows a still picture given as JSON with width, height and base64 pixels, creating the surface
// if the id is new. Input that fails a check is dropped before any layer is touched.
void TarvoSurfaces::picture(int32_t id, const std::string& json) {
  auto parsed = tarvo::parseJSON(json);
  if (parsed.is_discarded() || !parsed.is_object()) return;
  auto width = parsed.find("width"), height = parsed.find("height"), rgba = parsed.find("rgba");
  if (width == parsed.end() || height == parsed.end() || rgba == parsed.end()) return;
  if (!width->is_number_unsigned() || !height->is_number_unsigned() || !rgba->is_string()) return;
  const uint64_t w = width->get<uint64_t>(), h = height->get<uint64_t>();
  // The limit keeps the byte count w * 4 * h at 2^30 or below, so the product cannot overflow.
  if (w == 0 || h == 0 || w > 16384 || h > 16384) return;
  auto bytes = decodeStrictBase64(rgba->get_ref<const std::string&>());
  // The length must match exactly: a 2 by 3 picture needs 24 bytes.
  if (!bytes || bytes->size() != w * 4 * h) return;
  // Straight R, G, B, A to premultiplied B, G, R, A.
  lanes::premultiplyRow(bytes->data(), bytes->data(), bytes->size() / 4, true);
  std::shared_ptr<TarvoSurfaceLayer> layer;
  {
    std::lock_guard lock(byIdLock_);
    if (auto it = byId_.find(id); it != byId_.end()) layer = it->second;
  }
  if (!layer) layer = add(id);
  layer->setDrawableSize(uint32_t(w), uint32_t(h));
  auto drawable = layer->nextDrawable();
  if (!drawable) return;  // both drawables in use: nothing is written or presented
  std::memcpy(drawable->texture->data(), bytes->data(), bytes->size());
  // Marked as presented before the block is queued, so a `whenWritten` call made after `picture`
  // returns waits for this frame.
  auto written = layer->presenting();
  // Still pictures are written off the main thread, never behind a realm's rendering.
  dispatch::globalQueue().async([written = std::move(written)] { written(); });
}

// `width` and `height` are both request and result: 0 or anything not smaller than the texture
// becomes the texture's own size, each axis by itself. A 200 by 100 texture asked for 50 by 0
// gives 50 by 100, and nothing is ever enlarged.
std::vector<uint8_t> scaledPixels(const SurfaceBuffer& texture, uint64_t& width, uint64_t& height) {
  if (width == 0 || width >= texture.width()) width = texture.width();
  if (height == 0 || height >= texture.height()) height = texture.height();
  std::vector<uint8_t> out(width * 4 * height);
  if (width == texture.width() && height == texture.height()) {
    std::memcpy(out.data(), texture.data(), out.size());
    return out;
  }
  // Bilinear, each axis on its own; sample positions at pixel centres.
  const uint8_t* src = texture.data();
  const size_t stride = texture.stride();
  const double sx = double(texture.width()) / double(width), sy = double(texture.height()) / double(height);
  for (uint64_t y = 0; y < height; ++y) {
    // Maps the centre of an output row to a source position. From 4 rows to 2, `sy` is 2: row 0
    // lands at 0.5 and blends source rows 0 and 1, row 1 lands at 2.5 and blends 2 and 3. From 8
    // to 2 the positions are 1.5 and 5.5, so rows in between add nothing.
    double fy = std::max(0.0, (double(y) + 0.5) * sy - 0.5);
    uint64_t y0 = std::min<uint64_t>(uint64_t(fy), texture.height() - 1);
    // Clamped for the last row: with 3 rows kept at full height, row 2 would otherwise read a row
    // 3.
    uint64_t y1 = std::min<uint64_t>(y0 + 1, texture.height() - 1);
    double ty = fy - double(y0);
    for (uint64_t x = 0; x < width; ++x) {
      double fx = std::max(0.0, (double(x) + 0.5) * sx - 0.5);
      uint64_t x0 = std::min<uint64_t>(uint64_t(fx), texture.width() - 1);
      uint64_t x1 = std::min<uint64_t>(x0 + 1, texture.width() - 1);
      double tx = fx - double(x0);
      for (int c = 0; c < 4; ++c) {
        double a = src[y0 * stride + x0 * 4 + c], b = src[y0 * stride + x1 * 4 + c];
        double d = src[y1 * stride + x0 * 4 + c], e = src[y1 * stride + x1 * 4 + c];
        double top = a + (b - a) * tx, bottom = d + (e - d) * tx;
        out[(y * width + x) * 4 + c] = uint8_t(std::lround(top + (bottom - top) * ty));
      }
    }
  }
  return out;
}

// Without a texture, `completion` runs at once on the calling thread with no data and size 0 by 0;
// otherwise it runs on a global queue thread.
void readTexturePixels(std::shared_ptr<const SurfaceBuffer> texture, uint64_t width, uint64_t height,
                       PixelCompletion completion) {
  if (!texture) return completion(std::make_shared<std::vector<uint8_t>>(), 0, 0);
  // The texture is held for the whole copy, so a surface resized meanwhile (which gets
  // new buffers) never frees or shrinks the memory being read.
  dispatch::globalQueue().async(
      [texture = std::move(texture), width, height, completion = std::move(completion)]() mutable {
        uint64_t w = width, h = height;
        // A statement of its own, because `scaledPixels` updates `w` and `h` and both must be
        // final before they are passed on.
        auto data = std::make_shared<const std::vector<uint8_t>>(scaledPixels(*texture, w, h));
        completion(std::move(data), w, h);
      });
}

// Works in three steps: it reads the geometry here on the main thread, lets `perform` run the
// block that copies the pixels, then posts `done` to the main queue. Pixels are fetched in the
// second step, so they may be newer than the geometry beside them.
void TarvoSurfaces::capture(std::function<void(std::function<void()>)> perform, CaptureCompletion done) {
  struct Entry {
    std::shared_ptr<TarvoSurfaceLayer> layer;
    CapturedSurface surface;
  };
  std::vector<Entry> entries;
  const double now = mediaTime();
  for (auto& [id, layer] : layers()) {
    if (layer->hidden) continue;  // hidden by its layout, or frozen
    const SurfaceSublayer& container = *layer->containerLayer;
    const SurfaceSublayer& clip = *layer->clipLayer;
    MotionSample sample = container.motion ? sampleMotion(*container.motion, now) : MotionSample{};
    // If no transform was ever given the matrix is all zeros: `s` becomes 0 and the frame an empty
    // rectangle at the anchor point.
    LinearPart m =
        container.hasTransform ? linearPart(sample.scale, sample.rotation + container.angle) : LinearPart{0, 0, 0, 0};
    // The length of the matrix's first row is the scale: with m11 = 0 and m12 = 2, `s` is 2 and
    // the angle below is a quarter turn.
    const double s = std::hypot(m.m11, m.m12);
    const double w = container.frame.width, h = container.frame.height;
    const double ax = container.anchorPoint.x * w, ay = container.anchorPoint.y * h;
    const double px = container.frame.x + ax, py = container.frame.y + ay;
    const double cx = (0.5 * w - ax), cy = (0.5 * h - ay);
    // The anchor point stays put while the offset from it to the centre is scaled and turned. With
    // x 10, width 100, anchor 0, scale 2, no rotation or translation and the clip at 5, the centre
    // is 10 + 100 + 5 = 115, so the reported frame starts at 15 and is 200 wide. The rectangle
    // itself is upright; its rotation travels as `angle`.
    const double centreX = px + m.m11 * cx + m.m21 * cy + (container.hasTransform ? sample.tx : 0) + clip.frame.x;
    const double centreY = py + m.m12 * cx + m.m22 * cy + (container.hasTransform ? sample.ty : 0) + clip.frame.y;
    const double angle = (s > 0 ? std::atan2(m.m12, m.m11) : 0) + layer->angle;

    Entry entry{layer, {}};
    entry.surface.rects["frame"] = {centreX - w * s / 2, centreY - h * s / 2, w * s, h * s};
    entry.surface.rects["clip"] = {clip.frame.x, clip.frame.y, clip.frame.width, clip.frame.height};
    nlohmann::json& v = entry.surface.values;
    v["angle"] = angle;
    // A running motion's opacity replaces the container's own. The cast rounds the product to
    // single precision, so 0.1 comes out as about 0.1000000015.
    v["opacity"] = double(float(clip.opacity * (container.motion ? sample.opacity : container.opacity)));
    v["radius"] = nlohmann::json::array();
    for (double r : layer->radii) v["radius"].push_back(r * s);
    auto stored = geometry_.find(id);
    // Shadows and blur are passed on as stored, unscaled, with `shadowScale` beside them; the
    // radii above are already multiplied, so 8 at scale 1.5 gives 12.
    const nlohmann::json* shadows = stored != geometry_.end() ? memberAt(stored->second, "shadows") : nullptr;
    v["shadows"] = shadows ? *shadows : nlohmann::json::array();
    const nlohmann::json* blur = stored != geometry_.end() ? memberAt(stored->second, "blur") : nullptr;
    v["blur"] = blur ? *blur : nlohmann::json(0);
    v["shadowScale"] = s;
    v["order"] = clip.zPosition;
    entries.push_back(std::move(entry));
  }
  auto work = [entries = std::move(entries), done = std::move(done)]() mutable {
    std::vector<CapturedSurface> result;
    for (auto& entry : entries) {
      auto texture = entry.layer->shownTexture();
      if (!texture) continue;  // never written: left out
      std::promise<std::pair<std::shared_ptr<const std::vector<uint8_t>>, std::array<uint64_t, 2>>> read;
      readTexturePixels(texture, 0, 0, [&read](auto data, uint64_t w, uint64_t h) {
        read.set_value({std::move(data), {w, h}});
      });
      // Blocks the thread `perform` chose until the global queue has delivered the copy, so
      // surfaces are read one after another at full size.
      auto [data, size] = read.get_future().get();
      entry.surface.image = {uint32_t(size[0]), uint32_t(size[1]), *data};
      result.push_back(std::move(entry.surface));
    }
    dispatch::mainQueue().async(
        [done = std::move(done), result = std::move(result)]() mutable { done(std::move(result)); });
  };
  perform(std::move(work));
}

}  // namespace tarvo::realm
