// The GPU device context on Linux: there is no GPU backend of the drawing layer here, so the
// context keeps its contract over the CPU raster layer and the realm's Dawn device. A texture
// surface is a raster surface whose pixels a submission writes into the script's texture with
// the queue; a texture image is the texture's pixels read back (copy to a buffer, map) when it
// is first drawn after a change. Statistics, the upload cache and the wrapping rules are the
// shared core's.
#pragma once

#include <webgpu/webgpu.h>

#include <cstdint>
#include <memory>
#include <optional>
#include <unordered_map>
#include <vector>

#include "media/graphite/graphite_stats.h"
#include "media/graphite/image_upload_cache.h"
#include "media/graphite/texture_wrap.h"
#include "raster/gpu/yuva.h"
#include "raster/raster_image.h"
#include "raster/surface.h"

namespace tarvo::raster::gpu {

namespace gr = tarvo::render::graphite;

class GpuDeviceContext;

// Counts the Dawn references the context and its images and surfaces hold, so teardown can be
// checked to give every one back.
struct GpuLedger {
  int64_t liveReferences = 0;
};

// One Dawn reference, counted in the ledger.
template <typename T>
class GpuRef {
 public:
  GpuRef() = default;
  GpuRef(T object, std::shared_ptr<GpuLedger> ledger, bool addRef);
  GpuRef(GpuRef&& other) noexcept { *this = std::move(other); }
  GpuRef& operator=(GpuRef&& other) noexcept;
  GpuRef(const GpuRef&) = delete;
  GpuRef& operator=(const GpuRef&) = delete;
  ~GpuRef() { reset(); }
  void reset();
  T get() const { return object_; }
  explicit operator bool() const { return object_ != nullptr; }

 private:
  T object_ = nullptr;
  std::shared_ptr<GpuLedger> ledger_;
};

// A script's texture drawn as an image.
class TextureImage {
 public:
  int width() const { return width_; }
  int height() const { return height_; }
  bool opaque() const { return opaque_; }
  gr::ColorType colorType() const { return colorType_; }
  // The pixels to draw: read back from the texture on first use and after the texture changed;
  // null when the device cannot give them (lost, released, read-back failed).
  std::shared_ptr<RasterImage> pixels();

 private:
  friend class GpuDeviceContext;
  std::weak_ptr<GpuDeviceContext> context_;
  GpuRef<WGPUTexture> texture_;
  gr::ReleaseNoticeRef notice_;
  gr::ColorType colorType_ = gr::ColorType::RGBA8888;
  bool opaque_ = false;
  int width_ = 0, height_ = 0;
  uint64_t seenGeneration_ = UINT64_MAX;
  std::shared_ptr<RasterImage> cached_;
};

// A script's texture drawn into: draw into `surface()`, then submit the context's recording.
class TextureSurface {
 public:
  // The raster surface to draw into; taking it marks the surface as drawn for the next submission.
  Surface& surface() {
    pending_ = true;
    return *surface_;
  }
  // The same surface without marking it drawn (for handing its pixels to another owner).
  Surface& target() { return *surface_; }

 private:
  friend class GpuDeviceContext;
  GpuRef<WGPUTexture> texture_;
  std::unique_ptr<Surface> surface_;
  WGPUTextureFormat format_ = WGPUTextureFormat_Undefined;
  bool pending_ = false;
};

// What a residency report lists of a context: its two resource caches. The raster layer keeps
// no GPU resources of its own; the recorder's cache holds the scripts' wrapped textures (the
// images, then the surfaces) and, as purgeable, the uploaded images.
struct ResidentTexture {
  enum Kind : int32_t { wrappedImage = 0, surface = 1 } kind = wrappedImage;
  uint32_t bytes = 0;
  bool usage = false;          // a script still holds it
  bool commandBuffer = false;  // drawn, waiting for the next submission
};
struct ResidentCache {
  int32_t purgeableCount = 0;
  uint32_t purgeableBytes = 0, budgetedBytes = 0, maxBytes = 0;
  std::vector<ResidentTexture> resources;
};
struct ResidentCaches {
  ResidentCache context, recorder;
};

struct RecordingSubmission {
  bool submitted = false;
  int32_t insertedRecordings = 0;
  int32_t approximateMaskDraws = 0;
};

// The computed fields of the statistics record beside the counters.
struct StatsReport {
  gr::StatsBlock counters;
  uint64_t capturedPipelines = 0;
  uint64_t contextCurrentBudgetedBytes = 0, contextCurrentPurgeableBytes = 0, contextMaxBudgetedBytes = 0;
  uint64_t recorderCurrentBudgetedBytes = 0, recorderCurrentPurgeableBytes = 0, recorderMaxBudgetedBytes = 0;
  uint64_t currentBudgetedBytes = 0, currentPurgeableBytes = 0, maxBudgetedBytes = 0;
  uint64_t imageCacheMaxBytes = 0;
  bool replayInstrumentationEnabled = false;
  bool deviceLost = false;
};

struct SubmissionPoll {
  uint64_t outstandingDepth = 0, submissionsCompleted = 0, submissionsRetired = 0;
  bool deviceLost = true;
};

class GpuDeviceContext : public std::enable_shared_from_this<GpuDeviceContext> {
 public:
  // Takes references of its own to the device and queue; null when either is missing.
  static std::shared_ptr<GpuDeviceContext> make(WGPUDevice device, WGPUQueue queue,
                                                std::shared_ptr<GpuLedger> ledger = nullptr);
  ~GpuDeviceContext();

  // Texture wrapping; the notice (none for release context 0) is kept as long as the image
  // uses the texture, and dropped (notifying) on a refusal.
  std::shared_ptr<TextureImage> makeImageFromTexture(WGPUTexture texture, int32_t format, int32_t width, int32_t height,
                                                     bool opaque, gr::ReleaseNoticeRef notice);
  // The two plane textures (r8unorm luma of exactly w × h, rg8unorm chroma of exactly
  // ceil(w/2) × ceil(h/2)) as one opaque RGBA image; null on refusal.
  std::shared_ptr<RasterImage> makeImageFromYuvaPlanes(WGPUTexture y, WGPUTexture uv, int32_t width, int32_t height,
                                                       int32_t colorSpace, int32_t xSiting, int32_t ySiting,
                                                       gr::ReleaseNoticeRef notice);
  std::shared_ptr<TextureSurface> createTextureSurface(WGPUTexture texture, int32_t width, int32_t height);

  RecordingSubmission submitRecording();
  void markDeviceLost() { lost_ = true; }
  bool isDeviceLost();
  // Lets finished GPU work report itself; true when nothing is outstanding.
  bool checkAsyncWorkCompletion();
  void setResourceCacheMaxBytes(uint32_t bytes);
  void freeGpuResources();
  void destroy();
  void performDeferredCleanup(int32_t milliseconds, bool recorderOnly);

  StatsReport getStats();
  SubmissionPoll pollOutstandingSubmissionDepth();
  bool hasPendingPipelineCompiles() const { return stats_.stats.asyncPipelineCompilesPending != 0; }
  void beginProfileMeasurement() { gr::beginProfile(stats_); }
  gr::ProfileMaxima finishProfileMeasurement() { return gr::finishProfile(stats_); }
  // One device-identity check made by the module, with its two outcomes.
  void countIdentityCheck(bool sameDevice, bool sameQueue) {
    ++stats_.stats.deviceIdentityChecks;
    ++stats_.stats.queueIdentityChecks;
    stats_.stats.sameDeviceVerified = sameDevice;
    stats_.stats.sameQueueVerified = sameQueue;
  }
  void setReplayInstrumentationEnabled(bool on) {
    if (!released_) replayInstrumentation_ = on;
  }
  // Pipeline blobs: all loaded keys then all captured keys; loading from a blob; warming.
  // The caches a residency report reads; none once released or marked lost.
  std::optional<ResidentCaches> residentCaches();
  std::vector<uint8_t> capturePipelineBlobs();
  int32_t precompilePipelines(const uint8_t* blob, size_t length);
  int32_t warmPipelines(const uint8_t* blob, size_t length);
  bool released() const { return released_; }

  gr::StatsState& stats() { return stats_; }
  gr::ImageUploadCache& uploadCache() { return *uploadCache_; }
  const std::shared_ptr<GpuLedger>& ledger() const { return ledger_; }
  WGPUDevice device() const { return device_.get(); }
  WGPUQueue queue() const { return queue_.get(); }
  // Marks a texture as changed outside this context, so images over it read it back again.
  void markTextureChanged(WGPUTexture texture) { ++generations_[texture]; }

 private:
  friend class TextureImage;
  GpuDeviceContext() = default;
  bool deviceLossReport();
  bool waitFor(WGPUFuture future);
  // The texture's pixels as tightly packed rows of `bytesPerPixel`; empty on failure.
  std::vector<uint8_t> readTexture(WGPUTexture texture, int bytesPerPixel);
  uint64_t generationOf(WGPUTexture texture) { return generations_[texture]; }

  std::shared_ptr<GpuLedger> ledger_;
  GpuRef<WGPUDevice> device_;
  GpuRef<WGPUQueue> queue_;
  GpuRef<WGPUAdapter> adapter_;
  GpuRef<WGPUInstance> instance_;
  WGPUFuture lostFuture_{};
  bool lossSeen_ = false;
  gr::StatsState stats_;
  std::unique_ptr<gr::ImageUploadCache> uploadCache_;
  uint32_t contextBudget_ = gr::ImageUploadCache::kRecorderLimit;
  uint32_t recorderBudget_ = gr::ImageUploadCache::kRecorderLimit;
  bool lost_ = false;
  bool replayInstrumentation_ = false;
  gr::ByteBuffer lastBlob_;
  bool released_ = false;
  bool submitting_ = false;
  int outstanding_ = 0;
  std::vector<std::weak_ptr<TextureSurface>> surfaces_;
  std::vector<std::weak_ptr<TextureImage>> images_;
  std::unordered_map<WGPUTexture, uint64_t> generations_;
};

}  // namespace tarvo::raster::gpu
