/*
 * Lets the realm host drive a page's surfaces through abstract interfaces: a tree forwards layout,
 * picture, capture and removal calls to a shared `TarvoSurfaces` and wraps the layers that come
 * back in handles. A handle has no state of its own beyond its layer, so two handles for one
 * surface are interchangeable, and the layer behind one is found by casting. The same handle
 * serves the compositor route, which reads the shown frame and keeps its bookkeeping on the layer.
 * Commits flow the other way, from the surfaces to the stage.
 */
#include "realm/surfaces/surface_tree_adapter.h"

#include "realm/compositor/surface_route.h"

namespace tarvo::realm {
namespace {

// A surface as the realm host and the compositor transport's surface route use it.
class LayerHandle final : public SurfaceLayerHandle, public SurfaceFrameSource {
 public:
  explicit LayerHandle(std::shared_ptr<TarvoSurfaceLayer> layer) : layer_(std::move(layer)) {}
  // Frame numbers cross this interface as doubles, which hold integers exactly up to 2^53.
  double version() const override { return double(layer_->version()); }
  double settledVersion() const override { return double(layer_->settledVersion); }
  void setSettledVersion(double version) override { layer_->settledVersion = int64_t(version); }
  void setResized(std::function<void(double, uint32_t, uint32_t, double)> handler) override {
    // An empty handler has to be passed on as empty: wrapped in the lambda below it would look
    // set, and the next size change would call an empty function and throw.
    if (!handler) return layer_->setResized({});
    layer_->setResized([handler = std::move(handler)](int32_t id, uint64_t w, uint64_t h, int64_t frame) {
      handler(double(id), uint32_t(w), uint32_t(h), double(frame));
    });
  }
  const std::shared_ptr<TarvoSurfaceLayer>& layer() const { return layer_; }

  // SurfaceFrameSource
  void whenWritten(std::function<void()> then) override { layer_->whenWritten(std::move(then)); }
  // Buffer and version come from one locked read, so they belong together. The readback closure
  // holds the buffer, which keeps its pixels alive after a resize and, by raising its use count,
  // stops `nextDrawable` from handing it out again.
  Shown shown() override {
    auto [buffer, version] = layer_->shownFrame();
    Shown out;
    out.version = version;
    if (buffer) {
      out.texture = Texture{
          buffer->width(), buffer->height(), [buffer](size_t width, size_t height, ReadbackDone done) {
            readTexturePixels(buffer, width, height, [done = std::move(done)](auto data, uint64_t w, uint64_t h) {
              done(*data, size_t(w), size_t(h));
            });
          }};
    }
    return out;
  }
  std::mutex& frameLock() override { return layer_->servedLock(); }
  // `served` takes the layer's `lock_`, not the mutex behind `frameLock`, so this can be called
  // with `frameLock` held. The cast below is unchecked and relies on the stored state having been
  // built as `ServedFrames`.
  ServedFrames& servedFrames() override {
    // The layer keeps the state alive as long as itself.
    auto state = layer_->served([] { return std::make_shared<ServedFrames>(); });
    return *std::static_pointer_cast<ServedFrames>(state);
  }

 private:
  std::shared_ptr<TarvoSurfaceLayer> layer_;
};

class Tree final : public SurfaceTree {
 public:
  explicit Tree(std::shared_ptr<TarvoSurfaces> surfaces) : surfaces_(std::move(surfaces)) {}
  void layout(const std::string& json) override { surfaces_->layout(json); }
  void capture(std::function<void(std::function<void()>)> perform, CaptureCompletion done) override {
    surfaces_->capture(std::move(perform), std::move(done));
  }
  std::shared_ptr<SurfaceLayerHandle> add(int32_t surfaceId) override {
    return std::make_shared<LayerHandle>(surfaces_->add(surfaceId));
  }
  void picture(int32_t surfaceId, const std::string& json) override { surfaces_->picture(surfaceId, json); }
  void drop(int32_t surfaceId) override { surfaces_->drop(surfaceId); }
  void remove(const std::shared_ptr<SurfaceLayerHandle>& handle) override {
    // A null handle or one of another class fails the cast and is ignored.
    if (auto* own = dynamic_cast<LayerHandle*>(handle.get())) surfaces_->remove({own->layer()});
  }
  void forget() override { surfaces_->forget(); }
  std::vector<std::pair<double, std::shared_ptr<SurfaceLayerHandle>>> layers() const override {
    std::vector<std::pair<double, std::shared_ptr<SurfaceLayerHandle>>> out;
    for (auto& [id, layer] : surfaces_->layers()) out.emplace_back(double(id), std::make_shared<LayerHandle>(layer));
    return out;
  }
  const std::shared_ptr<TarvoSurfaces>& surfaces() const { return surfaces_; }

 private:
  std::shared_ptr<TarvoSurfaces> surfaces_;
};

}  // namespace

std::shared_ptr<SurfaceTree> makeSurfaceTree(std::shared_ptr<TarvoSurfaces> surfaces) {
  return std::make_shared<Tree>(std::move(surfaces));
}

std::function<std::shared_ptr<SurfaceTree>(std::shared_ptr<Layer>, std::function<double()>,
                                           std::function<void(std::function<void()>)>)>
surfaceTreeMaker(std::weak_ptr<TarvoRealmStage> stage) {
  // The stage is captured weakly, so the tree does not keep it alive; once it is gone, a commit
  // does nothing.
  return [stage](std::shared_ptr<Layer> root, std::function<double()> scale,
                 std::function<void(std::function<void()>)> afterPageUpdates) {
    return makeSurfaceTree(
        TarvoSurfaces::create(std::move(root), std::move(scale), std::move(afterPageUpdates), [stage] {
          if (auto owner = stage.lock()) owner->commitLayers();
        }));
  };
}

std::shared_ptr<TarvoSurfaceLayer> surfaceLayerOf(const std::shared_ptr<SurfaceLayerHandle>& handle) {
  auto* own = dynamic_cast<LayerHandle*>(handle.get());
  return own ? own->layer() : nullptr;
}

std::shared_ptr<TarvoSurfaces> surfacesOf(const std::shared_ptr<SurfaceTree>& tree) {
  auto* own = dynamic_cast<Tree*>(tree.get());
  return own ? own->surfaces() : nullptr;
}

}  // namespace tarvo::realm
