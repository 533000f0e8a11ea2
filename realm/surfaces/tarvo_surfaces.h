// The native surfaces of one window: surface id to layer, the last layout entry of each
// surface, the running motions and the surfaces held on screen until the page has
// updated. It adds and removes surfaces, shows still pictures, applies layouts and
// captures every surface as an image.
//
// Layer-tree changes happen on the main thread; `add`, `remove` and `forget` may be
// called on any thread and defer their tree work there. Every change asks for a commit
// through `layersChanged`, at most once per main-queue turn.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "realm/protocols/captured_surface.h"
#include "realm/surfaces/tarvo_surface_layer.h"

namespace tarvo::realm {

class TarvoSurfaces : public std::enable_shared_from_this<TarvoSurfaces> {
 public:
  using AfterPageUpdates = std::function<void(std::function<void()>)>;

  // `root` is the window's surface root (flipped: origin top left); `scale` gives the
  // backing scale; `afterPageUpdates` runs its block once the page showed its next
  // update; `layersChanged` (main thread) is told that the tree has changes to show.
  static std::shared_ptr<TarvoSurfaces> create(std::shared_ptr<Layer> root, std::function<double()> scale,
                                               AfterPageUpdates afterPageUpdates,
                                               std::function<void()> layersChanged = {});
  // Takes every surface it made out of the tree: a surface layer and its container
  // hold each other, so a layer left in place would outlive everything.
  ~TarvoSurfaces();
  TarvoSurfaces(const TarvoSurfaces&) = delete;
  TarvoSurfaces& operator=(const TarvoSurfaces&) = delete;

  std::map<int32_t, std::shared_ptr<TarvoSurfaceLayer>> layers() const;
  std::shared_ptr<TarvoSurfaceLayer> add(int32_t id);
  void remove(const std::vector<std::shared_ptr<TarvoSurfaceLayer>>& layers);
  void drop(int32_t id);
  void forget();
  void picture(int32_t id, const std::string& json);

  // Layout and motion (surface_layout.cpp). Main thread.
  void layout(const std::string& json);
  void apply(const nlohmann::json& entry, TarvoSurfaceLayer& layer);
  bool freeze(TarvoSurfaceLayer& layer);
  void thaw(TarvoSurfaceLayer& layer);
  static MotionAnimation motionGroup(const nlohmann::json& motion, const SurfaceSublayer& container);

  // Captures every visible surface with a written frame; `perform` chooses the thread
  // of the read-back work, `done` runs on the main queue.
  void capture(std::function<void(std::function<void()>)> perform, CaptureCompletion done);

  const std::shared_ptr<Layer>& root() const { return root_; }
  // Main thread.
  const std::map<int32_t, nlohmann::json>& geometry() const { return geometry_; }
  const std::map<int32_t, std::shared_ptr<const nlohmann::json>>& motions() const { return motions_; }
  const std::map<int32_t, uint64_t>& held() const { return held_; }
  uint64_t hides() const { return hides_; }

  // Asks for a commit of the tree; any thread.
  void scheduleCommit();

 private:
  TarvoSurfaces() = default;
  void join(const std::shared_ptr<TarvoSurfaceLayer>& layer);
  void hideMissing(const std::vector<int32_t>& named);

  std::shared_ptr<Layer> root_;
  std::function<double()> scale_;
  AfterPageUpdates afterPageUpdates_;
  std::function<void()> layersChanged_;
  mutable std::mutex byIdLock_;
  std::map<int32_t, std::shared_ptr<TarvoSurfaceLayer>> byId_;
  std::vector<std::weak_ptr<TarvoSurfaceLayer>> made_;  // under byIdLock_
  std::map<int32_t, nlohmann::json> geometry_;
  std::map<int32_t, std::shared_ptr<const nlohmann::json>> motions_;
  std::map<int32_t, uint64_t> held_;
  uint64_t hides_ = 0;
  std::atomic<bool> commitPending_{false};
};

// Corner radii of a layer: equal radii round the layer itself, others become a shape mask.
void applyCornerRadii(SurfaceSublayer& layer, const CornerRadii& radii);
// Each radius limited to 0 … half the shorter side of `rect`.
CornerRadii clampedRadii(const CornerRadii& radii, const LayerRect& rect);

// Copies a texture's pixels, scaled by each axis to width × height (0 or at least the
// texture's own size means that size), then calls `completion` on another thread with
// the bytes in the texture's B, G, R, A order, rows packed.
using PixelCompletion =
    std::function<void(std::shared_ptr<const std::vector<uint8_t>> data, uint64_t width, uint64_t height)>;
void readTexturePixels(std::shared_ptr<const SurfaceBuffer> texture, uint64_t width, uint64_t height,
                       PixelCompletion completion);
// The same work, done on the calling thread.
std::vector<uint8_t> scaledPixels(const SurfaceBuffer& texture, uint64_t& width, uint64_t& height);

}  // namespace tarvo::realm
