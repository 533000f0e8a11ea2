// The device context in the drawing vocabulary: the function that makes one over the script's
// WebGPU device and queue, the class with its submission, memory, device-loss, texture and
// pipeline methods, the records of its results and the YUV enumerations. The drawing itself
// happens on the native side of the drawing provider (the gfx_gpu_* entries); a context here
// is that side's handle. A texture surface is a raster surface whose pixels a submission
// writes into the script's texture; a texture image draws the texture's pixels as read back
// when it is first drawn after a change.
#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

#include "bind/bind.h"
#include "bind/value_block.h"
#include "gfx/image.h"
#include "gfx/runtime_effect.h"
#include "gfx/surface.h"
#include "module/drawing/drawing_values.h"
#include "module/drawing/graphite_imports.h"
#include "module/recording/recording_bindings.h"
#include "module/render_module.h"
#include "media/graphite/texture_wrap.h"
#include "media/graphite/residency_report.h"
#include "scene/module_imports.h"
#include "scene/trace_probes.h"

namespace tarvo::render {
namespace {


enum class YUVColorSpace : std::int32_t {
  JPEG_Full = 0,
  Rec601_Limited = 1,
  Rec709_Full = 2,
  Rec709_Limited = 3,
  BT2020_8bit_Full = 4,
  BT2020_8bit_Limited = 5,
};
enum class YUVASiting : std::int32_t { Centered = 0 };

struct RecordingSubmission {
  bool submitted = false;
  std::int32_t insertedRecordings = 0, approximateMaskDraws = 0;
};
struct OutstandingSubmissionPoll {
  double outstandingDepth = 0, submissionsCompleted = 0, submissionsRetired = 0;
  bool deviceLost = false;
};
struct ProfileMaxima {
  double submissionGpuLatencyMaxMicros = 0, submissionRetireLagMaxMicros = 0, submissionDepthMax = 0;
};

// The statistics record's fields in the order scripts read them: N a number, B a boolean.
#define TARVO_GRAPHITE_STATS(N, B)                                                                               \
  N(deviceIdentityChecks) N(queueIdentityChecks) B(sameDeviceVerified) B(sameQueueVerified)                      \
  N(recordingSnapshots) N(recorderSnapCpuMicros) N(recordingInsertions) N(recordingInsertionCpuMicros)            \
  N(recordingSubmissions) N(commandBufferFinishes) N(commandBufferFinishCpuMicros) N(queueSubmissions)             \
  N(queueSubmissionCpuMicros) N(encodedRenderPasses) N(encodedRenderPassCommands) N(encodedDrawCommands)           \
  N(submitFailures) N(cleanupRequests) N(cleanupFreedBytes) N(freeGpuResourcesCalls) N(imageCacheHits)             \
  N(imageCacheMisses) N(imageCacheUploads) N(imageCacheEvictions) N(imageCacheBytes) N(imageCacheEntries)           \
  N(shaderModuleCreations) N(renderPipelineCreations) N(shaderModuleCreationCpuMicros)                              \
  N(renderPipelineCreationCpuMicros) N(pipelineCacheHits) N(pipelineCacheMisses) N(precompiledPipelineHits)         \
  N(capturedPipelines) N(unserializablePipelines) N(precompiledPipelinesLoaded) N(precompiledPipelinesRejected)      \
  N(asyncPipelineCompilesStarted) N(asyncPipelineCompilesFinished) N(asyncPipelineCompilesFailed)                   \
  N(asyncPipelineCompilesPending) N(pendingPipelineFallbacks) N(pipelineCreationCpuMicros) N(currentBudgetedBytes)  \
  N(contextCurrentBudgetedBytes) N(contextCurrentPurgeableBytes) N(recorderCurrentBudgetedBytes)                     \
  N(recorderCurrentPurgeableBytes) N(currentPurgeableBytes) N(maxBudgetedBytes) N(contextMaxBudgetedBytes)           \
  N(recorderMaxBudgetedBytes) N(imageCacheMaxBytes) N(submissionsCompleted) N(submissionGpuLatencyMicros)           \
  N(submissionGpuLatencyMaxMicros) N(submissionsRetired) N(submissionRetireLagMicros)                               \
  N(submissionRetireLagMaxMicros) N(submissionGpuLatencyUnder1Ms) N(submissionGpuLatencyUnder2Ms)                   \
  N(submissionGpuLatencyUnder4Ms) N(submissionGpuLatencyUnder8Ms) N(submissionGpuLatencyUnder17Ms)                  \
  N(submissionGpuLatencyUnder33Ms) N(submissionGpuLatencyOver33Ms) N(submissionDepthSamples) N(submissionDepthSum)   \
  N(submissionDepthMax) N(submissionDepth0) N(submissionDepth1) N(submissionDepth2) N(submissionDepth3)              \
  N(submissionDepth4) N(submissionDepth5) N(submissionDepth6Plus) N(insertCommandBufferSetupCpuMicros)               \
  N(insertDeferredTargetSetupCpuMicros) N(insertLazyProxyInstantiationCpuMicros) N(insertAddCommandsCpuMicros)        \
  N(replayBeginRenderPassCalls) N(replayBeginRenderPassCpuMicros) N(replayPipelineLookupCalls)                       \
  N(replayPipelineLookupCpuMicros) N(replayTextureBindGroupCalls) N(replayTextureBindGroupCpuMicros)                 \
  N(replayUniformBindGroupCalls) N(replayUniformBindGroupCpuMicros) N(replayDynamicBufferWriteCalls)                 \
  N(replayDynamicBufferWriteCpuMicros) B(replayInstrumentationEnabled) B(deviceLost)

struct GraphiteStats {
#define TARVO_NUMBER_FIELD(name) double name = 0;
#define TARVO_BOOL_FIELD(name) bool name = false;
  TARVO_GRAPHITE_STATS(TARVO_NUMBER_FIELD, TARVO_BOOL_FIELD)
#undef TARVO_NUMBER_FIELD
#undef TARVO_BOOL_FIELD
};

// The number of fields of the statistics record.
#define TARVO_COUNT_FIELD(name) +1
constexpr std::size_t kStatsFieldCount = 0 TARVO_GRAPHITE_STATS(TARVO_COUNT_FIELD, TARVO_COUNT_FIELD);
#undef TARVO_COUNT_FIELD

std::uint32_t address(const void* block) { return static_cast<std::uint32_t>(reinterpret_cast<std::uintptr_t>(block)); }

// Calls the function the script (or the module's loader) set on the module object under
// `name` with integer arguments; 0 when there is none.
std::int32_t callScript(const char* name, std::initializer_list<std::int32_t> arguments) {
  bind::ValueBlock block;
  block.array(static_cast<std::uint32_t>(arguments.size()));
  for (std::int32_t argument : arguments) block.number(argument);
  return tarvo_bind_module_call(name, block.take().handle());
}

// The script's notice that the module no longer uses the texture it wrapped with this release
// context (0 asks for none).
void notifyReleased(std::int32_t releaseContext) {
  if (releaseContext != 0) callScript("graphiteTextureImageReleased", {releaseContext});
}

// Passes on the notices the drawing provider holds for textures it let go of.
void deliverReleased() {
  std::int32_t contexts[16];
  for (;;) {
    const std::uint32_t count = gfx_gpu_take_released(address(contexts), 16);
    for (std::uint32_t i = 0; i < count; ++i) notifyReleased(contexts[i]);
    if (count < 16) return;
  }
}

// Identifier 0 names nothing in the script's handle store: it is neither imported nor given
// back (so calls without WebGPU objects never reach the WebGPU imports).
std::uint32_t importTexture(std::int32_t id) {
  return id != 0 ? tarvo_webgpu_import_texture(static_cast<std::uint32_t>(id)) : 0;
}
std::uint32_t importView(std::int32_t id) {
  return id != 0 ? tarvo_webgpu_import_texture_view(static_cast<std::uint32_t>(id)) : 0;
}
void releaseHandle(std::int32_t id) {
  if (id != 0) tarvo_webgpu_release_js_handle(static_cast<std::uint32_t>(id));
}

// The WebGPU side of the identity check as the module reaches it.
class ModuleWebGpu final : public graphite::WebGpuImports {
 public:
  void releaseHandle(std::int32_t handle) override { render::releaseHandle(handle); }
  std::uint32_t importTexture(std::int32_t handle) override { return render::importTexture(handle); }
  void releaseTexture(std::uint32_t texture) override { tarvo_wgpu_texture_release(texture); }
  std::int32_t exportDevice(std::uint32_t device) override {
    return static_cast<std::int32_t>(tarvo_webgpu_export_device(device));
  }
  std::int32_t exportQueue(std::uint32_t queue) override {
    return static_cast<std::int32_t>(tarvo_webgpu_export_queue(queue));
  }
  bool sameObject(std::int32_t a, std::int32_t b) override { return callScript("graphiteJsValuesAreSame", {a, b}) != 0; }
  void textureImageReleased(std::int32_t releaseContext) override { notifyReleased(releaseContext); }
};

// A texture image's pixels: the provider's current read-back of the texture, owned there.
class TextureImageSource final : public gfx::Image::Source {
 public:
  explicit TextureImageSource(std::uint32_t handle) : handle_(handle) {}
  ~TextureImageSource() override {
    gfx_gpu_image_release(handle_);
    deliverReleased();
  }
  std::uint32_t currentHandle() override { return gfx_gpu_image_pixels(handle_); }

 private:
  std::uint32_t handle_;
};

struct ObjectSize {
  std::int32_t width = 0, height = 0, layout = 0;
};
ObjectSize objectSize(std::uint32_t handle) {
  ObjectSize size;
  gfx_gpu_object_size(handle, address(&size));
  return size;
}

// A script image drawing the provider's texture image `image`, of the size it took; null for 0.
gfx::Ref<gfx::Image> textureImage(std::uint32_t image) {
  if (image == 0) return nullptr;
  const ObjectSize size = objectSize(image);
  return gfx::Image::makeFromSource(size.width, size.height, std::make_unique<TextureImageSource>(image));
}

class GraphiteDeviceContext;

// The newest device context made, until it is destroyed; the module's frame driver submits
// through it.
GraphiteDeviceContext*& currentDeviceContext() {
  static GraphiteDeviceContext* current = nullptr;
  return current;
}

// The device context as scripts hold it: the native context's handle, 0 once destroyed.
class GraphiteDeviceContext {
 public:
  // Keeps the module's device and queue references until it is destroyed.
  GraphiteDeviceContext(std::uint32_t handle, std::uint32_t device, std::uint32_t queue)
      : handle_(handle), device_(device), queue_(queue) {}
  ~GraphiteDeviceContext() {
    destroy();
    gfx_gpu_context_release(std::exchange(handle_, 0));
    deliverReleased();
  }
  GraphiteDeviceContext(const GraphiteDeviceContext&) = delete;
  GraphiteDeviceContext& operator=(const GraphiteDeviceContext&) = delete;

  // What was drawn into the texture surfaces goes to the provider first: that is the recording.
  // The trace probes mark the whole submission (10) and, for a usable context, taking the
  // recording (9).
  RecordingSubmission submitRecording() {
    scene::ScriptImports& imports = scene::moduleImports();
    const double start = scene::traceProbeBegin(imports);
    if (!destroyed_ && !isDeviceLost()) {
      const double snap = scene::traceProbeBegin(imports);
      takeRecording();
      if (snap >= 0) scene::traceProbeEnd(imports, kSnapTrace, snap);
    }
    std::int32_t words[3] = {};
    gfx_gpu_submit(handle_, address(words));
    deliverReleased();
    if (start >= 0) scene::traceProbeEnd(imports, kSubmitTrace, start);
    return {words[0] != 0, words[1], words[2]};
  }

  // The script's texture as an image of the texture's own size; the handle is consumed and a
  // non-zero release context is notified exactly once (at once when refused).
  gfx::Ref<gfx::Image> makeImageFromTexture(std::int32_t texture, std::int32_t format, std::int32_t width,
                                            std::int32_t height, bool opaque, std::int32_t releaseContext) {
    // Width and height are only checked: a refused size never imports the texture.
    const std::uint32_t imported =
        width >= 1 && height >= 1 && !destroyed_ ? importTexture(texture) : 0;
    releaseHandle(texture);
    const std::uint32_t image =
        gfx_gpu_texture_image(handle_, imported, static_cast<std::uint32_t>(format), static_cast<std::uint32_t>(width),
                              static_cast<std::uint32_t>(height), opaque ? 1 : 0, static_cast<std::uint32_t>(releaseContext));
    if (imported != 0) tarvo_wgpu_texture_release(imported);
    deliverReleased();
    return textureImage(image);
  }

  // The picture of a luma view and an interleaved chroma view (4:2:0, centred siting) as one
  // opaque image; both handles are consumed. The planes are read while this runs, so a non-zero
  // release context is notified exactly once before it returns, whether made or refused. The
  // image colour space is not used: the conversion gives sRGB.
  gfx::Ref<gfx::Image> makeImageFromYuvaTextureViews(std::int32_t yView, std::int32_t uvView, std::int32_t width,
                                                     std::int32_t height, YUVColorSpace colorSpace,
                                                     YUVASiting xSiting, YUVASiting ySiting,
                                                     drawing::ScriptColorSpace*, std::int32_t releaseContext) {
    const std::uint32_t y = importView(yView), uv = importView(uvView);
    releaseHandle(yView);
    releaseHandle(uvView);
    std::uint32_t image = 0;
    if (y != 0 && uv != 0)
      image = gfx_gpu_yuva_image(handle_, y, uv, static_cast<std::uint32_t>(width), static_cast<std::uint32_t>(height),
                                 static_cast<std::uint32_t>(colorSpace), static_cast<std::uint32_t>(xSiting),
                                 static_cast<std::uint32_t>(ySiting), static_cast<std::uint32_t>(releaseContext));
    else
      notifyReleased(releaseContext);
    if (uv != 0) tarvo_wgpu_texture_view_release(uv);
    if (y != 0) tarvo_wgpu_texture_view_release(y);
    deliverReleased();
    return textureImage(image);
  }

  // A surface drawing into the script's texture (of the texture's own size), written there by
  // each submission; the format argument and the last one are not used.
  gfx::Ref<gfx::Surface> createTextureSurface(std::int32_t texture, std::int32_t, std::int32_t width,
                                              std::int32_t height, std::int32_t) {
    const std::uint32_t imported =
        width >= 1 && height >= 1 && !destroyed_ ? importTexture(texture) : 0;
    releaseHandle(texture);
    if (imported == 0) return nullptr;
    const std::uint32_t raster = gfx_gpu_texture_surface(handle_, imported, static_cast<std::uint32_t>(width),
                                                         static_cast<std::uint32_t>(height));
    tarvo_wgpu_texture_release(imported);
    if (raster == 0) return nullptr;
    const ObjectSize size = objectSize(raster);
    gfx::Ref<gfx::Surface> surface = gfx::Surface::adopt(&rasterBackend(), raster, size.width, size.height,
                                                          static_cast<gfx::ColorType>(size.layout));
    if (surface) surfaces_.push_back({surface, surface->generationID()});
    return surface;
  }

  // Whether the script's device and queue are the ones this context draws with; both handles
  // are consumed.
  bool verifyDeviceIdentity(std::int32_t device, std::int32_t queue) {
    graphite::StatsBlock outcome;
    graphite::WrapContext wrap{destroyed_ ? 0u : device_, destroyed_ ? 0u : queue_, true, true, destroyed_, &outcome};
    ModuleWebGpu webGpu;
    const bool same = graphite::verifyDeviceIdentity(&wrap, webGpu, device, queue);
    if (outcome.deviceIdentityChecks != 0)
      control(GpuControl::identityChecked,
              (outcome.sameDeviceVerified ? 1u : 0u) | (outcome.sameQueueVerified ? 2u : 0u));
    return same;
  }

  // The context's resident resources by cache, bucketed by type and label; an empty object for
  // a context that is destroyed or lost.
  bind::Value residencyReport() {
    std::vector<std::int32_t> words(gfx_gpu_residency(handle_, 0, 0));
    gfx_gpu_residency(handle_, address(words.data()), static_cast<std::uint32_t>(words.size()));
    std::optional<media::Residency> report;
    if (!words.empty() && words[0] != 0) {
      media::ResourceCacheView caches[2];
      std::size_t at = 1;
      for (media::ResourceCacheView& cache : caches) {
        cache.purgeableCount = words[at];
        cache.purgeableBytes = static_cast<std::uint32_t>(words[at + 1]);
        cache.budgetedBytes = static_cast<std::uint32_t>(words[at + 2]);
        cache.maxBytes = static_cast<std::uint32_t>(words[at + 3]);
        cache.nonpurgeable.resize(static_cast<std::size_t>(words[at + 4]));
        at += 5;
      }
      for (media::ResourceCacheView& cache : caches)
        for (media::ResidentResource& resource : cache.nonpurgeable) {
          const bool surface = words[at] == 1;
          resource.typeName = surface ? kSurfaceType : kTextureType;
          resource.label = surface ? "CalvexGraphiteTextureSurface" : "CalvexGraphiteTextureImage";
          resource.gpuBytes = static_cast<std::uint32_t>(words[at + 1]);
          resource.usageReferences = words[at + 2] != 0;
          resource.commandBufferReferences = words[at + 3] != 0;
          at += 4;
        }
      report = media::residencyReport(false, &caches[0], &caches[1]);
    }
    bind::ValueBlock block;
    media::writeResidency(block, report);
    return block.take();
  }

  // The pipeline keys captured so far as a blob; the view holds until the next capture.
  bind::MemoryView<std::uint8_t> capturePipelineBlobs() {
    blob_.resize(gfx_gpu_pipeline_blob(handle_, 0, 0));
    gfx_gpu_pipeline_blob(handle_, address(blob_.data()), static_cast<std::uint32_t>(blob_.size()));
    return {static_cast<std::uint32_t>(blob_.size()), blob_.data()};
  }
  std::int32_t precompilePipelines(std::uint32_t blob, std::uint32_t length) {
    return gfx_gpu_pipelines(handle_, 0, blob, length);
  }
  std::int32_t warmPipelines(std::uint32_t blob, std::uint32_t length) {
    return gfx_gpu_pipelines(handle_, 1, blob, length);
  }
  void setResourceCacheMaxBytes(std::uint32_t bytes) { control(GpuControl::setResourceCacheMaxBytes, bytes); }
  void performDeferredCleanup(std::int32_t milliseconds) {
    control(GpuControl::performDeferredCleanup, static_cast<std::uint32_t>(milliseconds));
  }
  void performTransientDeferredCleanup(std::int32_t milliseconds) {
    control(GpuControl::performTransientDeferredCleanup, static_cast<std::uint32_t>(milliseconds));
  }
  void freeGpuResources() {
    control(GpuControl::freeGpuResources, 0);
    deliverReleased();
  }
  void markDeviceLost() { control(GpuControl::markDeviceLost, 0); }
  bool isDeviceLost() { return control(GpuControl::isDeviceLost, 0) != 0; }
  void setWholeMaskResampling(bool on) { control(GpuControl::setWholeMaskResampling, on ? 1 : 0); }

  GraphiteStats getStats() {
    double values[kStatsFieldCount] = {};
    gfx_gpu_stats(handle_, address(values));
    GraphiteStats stats;
    std::size_t i = 0;
#define TARVO_NUMBER_FROM(name) stats.name = values[i++];
#define TARVO_BOOL_FROM(name) stats.name = values[i++] != 0;
    TARVO_GRAPHITE_STATS(TARVO_NUMBER_FROM, TARVO_BOOL_FROM)
#undef TARVO_NUMBER_FROM
#undef TARVO_BOOL_FROM
    return stats;
  }
  bool checkAsyncWorkCompletion() { return control(GpuControl::checkAsyncWorkCompletion, 0) != 0; }
  bool hasPendingPipelineCompiles() { return control(GpuControl::hasPendingPipelineCompiles, 0) != 0; }
  OutstandingSubmissionPoll pollOutstandingSubmissionDepth() {
    double values[4] = {};
    gfx_gpu_poll(handle_, address(values));
    return {values[0], values[1], values[2], values[3] != 0};
  }
  void beginProfileMeasurement() { control(GpuControl::beginProfileMeasurement, 0); }
  ProfileMaxima finishProfileMeasurement() {
    double values[3] = {};
    gfx_gpu_profile_finish(handle_, address(values));
    return {values[0], values[1], values[2]};
  }
  void setReplayInstrumentationEnabled(bool on) { control(GpuControl::setReplayInstrumentationEnabled, on ? 1 : 0); }
  // Releases the GPU side; the record answers its counters until the script object is deleted.
  void destroy() {
    if (currentDeviceContext() == this) currentDeviceContext() = nullptr;
    if (destroyed_) return;
    destroyed_ = true;
    control(GpuControl::destroy, 0);
    surfaces_.clear();
    tarvo_wgpu_queue_release(std::exchange(queue_, 0));
    tarvo_wgpu_device_release(std::exchange(device_, 0));
    deliverReleased();
  }

 private:
  static constexpr std::int32_t kSnapTrace = 9, kSubmitTrace = 10;
  // The type names of the resources a report lists, one object each.
  static constexpr char kTextureType[] = "Texture", kSurfaceType[] = "TextureSurface";

  void takeRecording() {
    // A surface only this list still holds was deleted by its script.
    std::erase_if(surfaces_, [](const TextureSurfaceEntry& entry) { return entry.surface->refCount() == 1; });
    for (TextureSurfaceEntry& entry : surfaces_) {
      const std::uint32_t generation = entry.surface->generationID();
      if (generation == entry.submitted) continue;
      entry.surface->flush();
      entry.submitted = generation;
    }
  }
  std::uint32_t control(GpuControl op, std::uint32_t value) {
    return gfx_gpu_control(handle_, static_cast<std::uint32_t>(op), value);
  }
  std::uint32_t handle_;
  std::uint32_t device_, queue_;
  bool destroyed_ = false;
  // The texture surfaces made here, with the content generation last flushed for submission.
  struct TextureSurfaceEntry {
    gfx::Ref<gfx::Surface> surface;
    std::uint32_t submitted = 0;
  };
  std::vector<TextureSurfaceEntry> surfaces_;
  std::vector<std::uint8_t> blob_;
};


// Every element of `effects` is a script RuntimeEffect (an empty array is fine).
bool allRuntimeEffects(const bind::Value& effects) {
  const std::uint32_t count = tarvo_bind_value_length(effects.handle());
  for (std::uint32_t i = 0; i < count; ++i) {
    const std::uint32_t element = tarvo_bind_value_element(effects.handle(), i);
    const bool effect = tarvo_bind_value_object(element, bind::typeId<gfx::RuntimeEffect>()) != nullptr;
    tarvo_bind_value_decref(element);
    if (!effect) return false;
  }
  return true;
}

// The device and queue come from the script's handle store; the module's own references to
// them are dropped in every case (the native context keeps its own). The backend setting has
// no meaning for the native backend and is passed nowhere.
GraphiteDeviceContext* makeDeviceContext(std::int32_t deviceId, std::int32_t queueId, bind::Value effects,
                                         std::int32_t) {
  // Identifier 0 names nothing in the handle store.
  if (deviceId == 0 || queueId == 0) return nullptr;
  const std::uint32_t device = tarvo_webgpu_import_device(static_cast<std::uint32_t>(deviceId));
  const std::uint32_t queue = tarvo_webgpu_import_queue(static_cast<std::uint32_t>(queueId));
  releaseHandle(deviceId);
  releaseHandle(queueId);
  std::uint32_t context = 0;
  if (device != 0 && queue != 0 && allRuntimeEffects(effects)) context = gfx_gpu_context_make(device, queue);
  if (context == 0) {
    if (queue != 0) tarvo_wgpu_queue_release(queue);
    if (device != 0) tarvo_wgpu_device_release(device);
    return nullptr;
  }
  auto* made = new GraphiteDeviceContext(context, device, queue);
  currentDeviceContext() = made;
  return made;
}

// The free forms of the wrapping methods also take no context: the handle is consumed, the
// release context notified, and the answer is null.
gfx::Ref<gfx::Surface> makeTextureSurface(GraphiteDeviceContext* context, std::int32_t texture, std::int32_t format,
                                          std::int32_t width, std::int32_t height, std::int32_t further) {
  if (context) return context->createTextureSurface(texture, format, width, height, further);
  releaseHandle(texture);
  return nullptr;
}
gfx::Ref<gfx::Image> makeTextureImage(GraphiteDeviceContext* context, std::int32_t texture, std::int32_t format,
                                      std::int32_t width, std::int32_t height, bool opaque,
                                      std::int32_t releaseContext) {
  if (context) return context->makeImageFromTexture(texture, format, width, height, opaque, releaseContext);
  releaseHandle(texture);
  notifyReleased(releaseContext);
  return nullptr;
}
gfx::Ref<gfx::Image> makeYuvaTextureImage(GraphiteDeviceContext* context, std::int32_t yView, std::int32_t uvView,
                                          std::int32_t width, std::int32_t height, YUVColorSpace colorSpace,
                                          YUVASiting xSiting, YUVASiting ySiting, drawing::ScriptColorSpace* space,
                                          std::int32_t releaseContext) {
  if (context)
    return context->makeImageFromYuvaTextureViews(yView, uvView, width, height, colorSpace, xSiting, ySiting, space,
                                                  releaseContext);
  releaseHandle(yView);
  releaseHandle(uvView);
  notifyReleased(releaseContext);
  return nullptr;
}

}  // namespace

void registerGraphiteAdditions() {
  // The text-mask switch: the surface property set surfaces made from now on take.
  bind::function<&setIosTextMask>("_tarvoSetIosTextMask");
  bind::function<&makeDeviceContext>("_MakeGraphiteDeviceContext");
  bind::function<&makeTextureSurface>("_MakeGPUTextureSurface");
  bind::function<&makeTextureImage>("_MakeGPUTextureImage");
  bind::function<&makeYuvaTextureImage>("_MakeGPUTextureYUVAImage");
  // The methods in the order scripts see them.
  bind::Class<GraphiteDeviceContext>("GraphiteDeviceContext")
      .method<&GraphiteDeviceContext::verifyDeviceIdentity>("_verifyDeviceIdentity")
      .method<&GraphiteDeviceContext::checkAsyncWorkCompletion>("checkAsyncWorkCompletion")
      .method<&GraphiteDeviceContext::hasPendingPipelineCompiles>("hasPendingPipelineCompiles")
      .method<&GraphiteDeviceContext::pollOutstandingSubmissionDepth>("pollOutstandingSubmissionDepth")
      .method<&GraphiteDeviceContext::beginProfileMeasurement>("beginProfileMeasurement")
      .method<&GraphiteDeviceContext::finishProfileMeasurement>("finishProfileMeasurement")
      .method<&GraphiteDeviceContext::createTextureSurface>("createTextureSurface")
      .method<&GraphiteDeviceContext::makeImageFromTexture>("makeImageFromTexture")
      .method<&GraphiteDeviceContext::makeImageFromYuvaTextureViews>("makeImageFromYUVATextureViews")
      .method<&GraphiteDeviceContext::submitRecording>("submitRecording")
      .method<&GraphiteDeviceContext::setWholeMaskResampling>("setWholeMaskResampling")
      .method<&GraphiteDeviceContext::setResourceCacheMaxBytes>("setResourceCacheMaxBytes")
      .method<&GraphiteDeviceContext::performDeferredCleanup>("performDeferredCleanup")
      .method<&GraphiteDeviceContext::performTransientDeferredCleanup>("performTransientDeferredCleanup")
      .method<&GraphiteDeviceContext::freeGpuResources>("freeGpuResources")
      .method<&GraphiteDeviceContext::markDeviceLost>("markDeviceLost")
      .method<&GraphiteDeviceContext::isDeviceLost>("isDeviceLost")
      .method<&GraphiteDeviceContext::getStats>("getStats")
      .method<&GraphiteDeviceContext::setReplayInstrumentationEnabled>("setReplayInstrumentationEnabled")
      .method<&GraphiteDeviceContext::residencyReport>("residencyReport")
      .method<&GraphiteDeviceContext::capturePipelineBlobs>("capturePipelineBlobs")
      .method<&GraphiteDeviceContext::precompilePipelines>("_precompilePipelines")
      .method<&GraphiteDeviceContext::warmPipelines>("_warmPipelines")
      .method<&GraphiteDeviceContext::destroy>("_destroy");
  bind::Record<RecordingSubmission>("GraphiteRecordingSubmission")
      .field<&RecordingSubmission::submitted>("submitted")
      .field<&RecordingSubmission::insertedRecordings>("insertedRecordings")
      .field<&RecordingSubmission::approximateMaskDraws>("approximateMaskDraws");
  bind::Record<OutstandingSubmissionPoll>("GraphiteOutstandingSubmissionPoll")
      .field<&OutstandingSubmissionPoll::outstandingDepth>("outstandingDepth")
      .field<&OutstandingSubmissionPoll::submissionsCompleted>("submissionsCompleted")
      .field<&OutstandingSubmissionPoll::submissionsRetired>("submissionsRetired")
      .field<&OutstandingSubmissionPoll::deviceLost>("deviceLost");
  bind::Record<ProfileMaxima>("GraphiteProfileMaxima")
      .field<&ProfileMaxima::submissionGpuLatencyMaxMicros>("submissionGpuLatencyMaxMicros")
      .field<&ProfileMaxima::submissionRetireLagMaxMicros>("submissionRetireLagMaxMicros")
      .field<&ProfileMaxima::submissionDepthMax>("submissionDepthMax");
  {
    bind::Record<GraphiteStats> stats("GraphiteStats");
#define TARVO_STATS_FIELD(name) stats.field<&GraphiteStats::name>(#name);
    TARVO_GRAPHITE_STATS(TARVO_STATS_FIELD, TARVO_STATS_FIELD)
#undef TARVO_STATS_FIELD
  }
  bind::Enum<YUVColorSpace>("YUVColorSpace")
      .value("JPEG_Full", YUVColorSpace::JPEG_Full)
      .value("Rec601_Limited", YUVColorSpace::Rec601_Limited)
      .value("Rec709_Full", YUVColorSpace::Rec709_Full)
      .value("Rec709_Limited", YUVColorSpace::Rec709_Limited)
      .value("BT2020_8bit_Full", YUVColorSpace::BT2020_8bit_Full)
      .value("BT2020_8bit_Limited", YUVColorSpace::BT2020_8bit_Limited);
  bind::Enum<YUVASiting>("YUVASiting").value("Centered", YUVASiting::Centered);
}

}  // namespace tarvo::render
