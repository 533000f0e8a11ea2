/*
 * Runs a surface's frames through a pool of at most two buffers. A producer calls `nextDrawable`,
 * fills the buffer, calls `presenting` and later runs the returned block, which makes that buffer
 * the shown one and wakes those waiting for it. Three numbers track this and only rise: drawables
 * handed out, the newest one presented and the one shown, so `version_` <= `presentedFrame_` <=
 * `handedOut_`. They change under `lock_`, while the callbacks run after it is released, since
 * they may call back into the layer.
 */
#include "realm/surfaces/tarvo_surface_layer.h"

#include "realm/layers/media_time.h"
#include "realm/stats/drawing_stats.h"

namespace tarvo::realm {
namespace {

double epochMs() { return mediaTime() * 1000 + mediaTimeEpochOffsetMs(); }

}  // namespace

// Starts hidden, and a capture skips hidden layers.
TarvoSurfaceLayer::TarvoSurfaceLayer(int32_t surfaceId) : surfaceId_(surfaceId) { hidden = true; }

void TarvoSurfaceLayer::setDrawableSize(uint32_t width, uint32_t height) {
  std::lock_guard lock(lock_);
  drawableWidth_ = width;
  drawableHeight_ = height;
}

std::optional<SurfaceDrawable> TarvoSurfaceLayer::nextDrawable() {
  std::lock_guard lock(lock_);
  // Buffers of another size are not handed out again.
  std::erase_if(pool_, [&](const std::shared_ptr<SurfaceBuffer>& b) {
    return b->width() != drawableWidth_ || b->height() != drawableHeight_;
  });
  std::shared_ptr<SurfaceBuffer> chosen;
  for (auto& buffer : pool_) {
    // The shown buffer is never reused, even when nobody else holds it, because the next frame
    // would then overwrite the picture on display.
    if (buffer == shownTexture_) continue;
    // Held only by the pool (and as the last handed one): nobody writes or reads it.
    long ours = 1 + (buffer == handed_ ? 1 : 0);
    // `buffer` is a reference and adds no count. A buffer handed out and then let go counts 2
    // (pool and `handed_`) and is free; one whose writer or pending `presenting` block still holds
    // it counts 3 and is passed over.
    if (buffer.use_count() == ours) {
      chosen = buffer;
      break;
    }
  }
  if (!chosen && pool_.size() < kMaximumDrawableCount) {
    chosen = SurfaceBuffer::create(drawableWidth_, drawableHeight_);
    if (chosen) pool_.push_back(chosen);
  }
  if (!chosen) return std::nullopt;
  handed_ = chosen;
  // Numbers rise only when a buffer is really handed out, so the first frame is 1 and 0 means none
  // yet.
  ++handedOut_;
  handedAt_ = epochMs();
  return SurfaceDrawable{chosen};
}

// Pins the newest handed-out buffer and its number into the block, so call it before the next
// `nextDrawable`. The block also owns the layer, which must itself be owned by a shared_ptr for
// `shared_from_this`.
std::function<void()> TarvoSurfaceLayer::presenting() {
  std::lock_guard lock(lock_);
  auto texture = handed_;
  int64_t frame = handedOut_;
  double handedAt = handedAt_;
  presentedFrame_ = frame;
  auto self = std::static_pointer_cast<TarvoSurfaceLayer>(shared_from_this());
  return [self, texture, frame, handedAt] { self->written(texture, frame, handedAt); };
}

void TarvoSurfaceLayer::written(const std::shared_ptr<SurfaceBuffer>& texture, int64_t frame, double handedAt) {
  std::shared_ptr<SurfaceBuffer> previous;
  std::vector<std::function<void()>> woken;
  Resized resized;
  std::function<void()> changed;
  {
    std::lock_guard lock(lock_);
    // If frame 3 completes before frame 2, `version_` is already 3 and frame 2 stops here. Nobody
    // is left waiting for it, because frame 3 woke every waiter numbered 3 or less.
    if (version_ >= frame) {
      // A frame that completes after a newer one never replaces it; it was never shown.
      recordDrawingPresent(surfaceId_, 0, epochMs(), handedAt);
      return;
    }
    previous = shownTexture_;
    shownTexture_ = texture;
    version_ = frame;
    auto copy = waiting_;
    waiting_.clear();
    for (auto& [number, block] : copy) {
      if (number <= frame) woken.push_back(std::move(block));
      else waiting_.emplace_back(number, std::move(block));
    }
    resized = resized_;
    changed = contentsChanged_;
  }
  const double now = epochMs();
  recordDrawingPresent(surfaceId_, now, now, handedAt);
  uint32_t width = texture ? texture->width() : 0, height = texture ? texture->height() : 0;
  uint32_t oldWidth = previous ? previous->width() : 0, oldHeight = previous ? previous->height() : 0;
  // With no previous buffer the old size counts as 0 by 0, so the first shown frame reports a
  // resize, as does the first one after `releaseTextures`.
  if (resized && (width != oldWidth || height != oldHeight)) resized(surfaceId_, width, height, frame);
  for (auto& block : woken) block();
  if (changed) changed();
}

void TarvoSurfaceLayer::whenWritten(std::function<void()> block) {
  {
    std::lock_guard lock(lock_);
    // With frame 5 presented and 4 shown, the block waits under number 5 and runs when 5 or a
    // newer frame is written.
    if (version_ < presentedFrame_) {
      waiting_.emplace_back(presentedFrame_, std::move(block));
      return;
    }
  }
  block();
}

std::shared_ptr<const SurfaceBuffer> TarvoSurfaceLayer::shownTexture() const {
  std::lock_guard lock(lock_);
  return shownTexture_;
}

std::shared_ptr<SurfaceBuffer> TarvoSurfaceLayer::handed() const {
  std::lock_guard lock(lock_);
  return handed_;
}

int64_t TarvoSurfaceLayer::handedOut() const {
  std::lock_guard lock(lock_);
  return handedOut_;
}

int64_t TarvoSurfaceLayer::presentedFrame() const {
  std::lock_guard lock(lock_);
  return presentedFrame_;
}

int64_t TarvoSurfaceLayer::version() const {
  std::lock_guard lock(lock_);
  return version_;
}

size_t TarvoSurfaceLayer::waitingCount() const {
  std::lock_guard lock(lock_);
  return waiting_.size();
}

void TarvoSurfaceLayer::setResized(Resized resized) {
  std::lock_guard lock(lock_);
  resized_ = std::move(resized);
}

void TarvoSurfaceLayer::setContentsChanged(std::function<void()> changed) {
  std::lock_guard lock(lock_);
  contentsChanged_ = std::move(changed);
}

// The frame numbers stay as they are, so afterwards `shownFrame` can return no buffer with a
// version above 0.
void TarvoSurfaceLayer::releaseTextures() {
  std::lock_guard lock(lock_);
  handed_.reset();
  shownTexture_.reset();
  pool_.clear();
}

std::shared_ptr<void> TarvoSurfaceLayer::served(const std::function<std::shared_ptr<void>()>& make) {
  std::lock_guard lock(lock_);
  // `make` runs with `lock_` held, so it must not call this layer's locking methods.
  if (!served_) served_ = make();
  return served_;
}

std::pair<std::shared_ptr<const SurfaceBuffer>, int64_t> TarvoSurfaceLayer::shownFrame() const {
  std::lock_guard lock(lock_);
  return {shownTexture_, version_};
}

}  // namespace tarvo::realm
