// One native surface: hands out drawables (shared-memory buffers, at most two), numbers
// the frames, tells when a presented frame has been written, and carries the surface's
// clip, container and shadow layers, corner radii, running motion and frozen snapshot.
//
// Frame numbers, the handed and shown buffers and the written-waiters are guarded by the
// layer's own lock and may be used from any thread; the layer-tree members are the main
// thread's.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "realm/surfaces/surface_sublayer.h"

namespace tarvo::realm {

// A drawable: the buffer to write one frame into.
struct SurfaceDrawable {
  std::shared_ptr<SurfaceBuffer> texture;
};

class TarvoSurfaceLayer final : public SurfaceSublayer {
 public:
  using Resized = std::function<void(int32_t surfaceId, uint64_t width, uint64_t height, int64_t frame)>;
  static constexpr size_t kMaximumDrawableCount = 2;

  explicit TarvoSurfaceLayer(int32_t surfaceId);

  int32_t surfaceId() const { return surfaceId_; }

  // The size of the drawables handed out from now on, in pixels.
  void setDrawableSize(uint32_t width, uint32_t height);
  // A buffer not shown and not in anyone else's hands, or none when both drawables are
  // still in use (nothing may then be drawn or presented).
  std::optional<SurfaceDrawable> nextDrawable();
  // Marks the newest handed-out frame as presented; the returned block is to be called
  // once that frame has been written.
  std::function<void()> presenting();
  // Runs `block` once the last presented frame has been written (at once when it has).
  void whenWritten(std::function<void()> block);

  std::shared_ptr<const SurfaceBuffer> shownTexture() const;
  // The shown buffer and its version, read together.
  std::pair<std::shared_ptr<const SurfaceBuffer>, int64_t> shownFrame() const;
  std::shared_ptr<SurfaceBuffer> handed() const;
  int64_t handedOut() const;
  int64_t presentedFrame() const;
  int64_t version() const;
  // Frames waiting to be told they were written, by frame number.
  size_t waitingCount() const;

  void setResized(Resized resized);
  // Called (on the writing thread) whenever a newer frame becomes the shown one.
  void setContentsChanged(std::function<void()> changed);
  // Drops the handed and shown buffers (the layer left the tree).
  void releaseTextures();

  // Bookkeeping of the compositor transport (the frames it served), kept here for it
  // and guarded by `servedLock`; this class never looks inside. `make` builds it on
  // first use.
  std::mutex& servedLock() const { return servedLock_; }
  std::shared_ptr<void> served(const std::function<std::shared_ptr<void>()>& make);

  // Main thread.
  int64_t settledVersion = 0;
  std::shared_ptr<SurfaceSublayer> clipLayer;
  std::shared_ptr<SurfaceSublayer> containerLayer;
  std::vector<std::shared_ptr<SurfaceSublayer>> shadowLayers;
  CornerRadii radii{0, 0, 0, 0};
  std::shared_ptr<const nlohmann::json> motionRunning;  // compared by identity
  std::shared_ptr<SurfaceSublayer> frozen;

 private:
  void written(const std::shared_ptr<SurfaceBuffer>& texture, int64_t frame, double handedAt);

  const int32_t surfaceId_;
  mutable std::mutex lock_;
  uint32_t drawableWidth_ = 0, drawableHeight_ = 0;
  std::vector<std::shared_ptr<SurfaceBuffer>> pool_;
  std::shared_ptr<SurfaceBuffer> shownTexture_;
  std::shared_ptr<SurfaceBuffer> handed_;
  double handedAt_ = 0;
  int64_t handedOut_ = 0;
  int64_t presentedFrame_ = 0;
  int64_t version_ = 0;
  std::vector<std::pair<int64_t, std::function<void()>>> waiting_;
  Resized resized_;
  std::function<void()> contentsChanged_;
  mutable std::mutex servedLock_;
  std::shared_ptr<void> served_;
};

}  // namespace tarvo::realm
