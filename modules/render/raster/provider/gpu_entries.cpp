// The gfx_gpu_* entries: the native half of the module's GPU device contexts. The module
// imports the script's WebGPU objects through its WebGPU imports and hands their handles here;
// a context draws with the raster layer and moves pixels through the realm's Dawn device.
// Contexts and texture images are named by handles of this instance; texture surfaces are
// raster surfaces of the instance's RasterDevice, drawn into with gfx_execute as any other.
#include <webgpu/webgpu.h>

#include <cstdio>
#include <cstring>
#include <mutex>
#include <optional>
#include <string>

#include "entry_memory.h"
#include "gfx_provider.h"
#include "gpu_control.h"
#include "gpu_objects.h"
#include "raster/gpu/gpu_device_context.h"
#include "raster/module_memory.h"

namespace tarvo::render::raster {

namespace {

using tarvo::raster::gpu::GpuDeviceContext;
using u32 = uint32_t;

struct ResolverSlot {
  std::mutex mutex;
  GpuObjectResolver resolver;
};
ResolverSlot& resolverSlot() {
  static ResolverSlot slot;
  return slot;
}

std::string handleText(u32 handle) {
  char text[16];
  std::snprintf(text, sizeof text, "0x%08x", handle);
  return text;
}

const void* memoryBase(GfxBinding& binding) { return binding.memory ? binding.memory->data : nullptr; }

GpuDeviceContext* liveContext(GfxBinding& binding, const char* entry, u32 handle, std::string& failure) {
  auto found = binding.gpu.contexts.find(handle);
  if (found == binding.gpu.contexts.end()) {
    failure = std::string(entry) + ": stale or foreign device context handle " + handleText(handle);
    return nullptr;
  }
  return found->second.get();
}

// Writes `values` as little-endian f64 at `out`; a span outside memory is the module's fault.
bool writeNumbers(GfxBinding& binding, const char* entry, u32 out, const std::vector<double>& values,
                  std::string& failure) {
  tarvo::raster::ModuleSpan target = span(binding, out, values.size() * sizeof(double));
  if (!target) {
    failure = std::string(entry) + ": out block " + std::to_string(out) + " lies outside module memory";
    return false;
  }
  std::memcpy(target.data, values.data(), values.size() * sizeof(double));
  return true;
}

u32 contextMake(void* b, u32 device, u32 queue) {
  return runEntry(b, [&](GfxBinding& binding, std::string&) -> u32 {
    auto* dawnDevice =
        static_cast<WGPUDevice>(resolveGpuObject(binding.realm, memoryBase(binding), device, GpuObjectKind::device));
    auto* dawnQueue =
        static_cast<WGPUQueue>(resolveGpuObject(binding.realm, memoryBase(binding), queue, GpuObjectKind::queue));
    if (!dawnDevice || !dawnQueue) return 0;
    auto context = GpuDeviceContext::make(dawnDevice, dawnQueue, binding.gpu.ledger);
    if (!context) return 0;
    const u32 handle = binding.gpu.newHandle();
    binding.gpu.contexts.emplace(handle, std::move(context));
    return handle;
  });
}

// The script object's end: tear the context down and forget its handle.
void contextRelease(void* b, u32 handle) {
  runEntry(b, [&](GfxBinding& binding, std::string& failure) -> u32 {
    GpuDeviceContext* context = liveContext(binding, "gfx_gpu_context_release", handle, failure);
    if (!context) return 0;
    context->destroy();
    binding.gpu.contexts.erase(handle);
    return 0;
  });
}

u32 textureImage(void* b, u32 handle, u32 texture, u32 format, u32 width, u32 height, u32 opaque, u32 releaseContext) {
  return runEntry(b, [&](GfxBinding& binding, std::string& failure) -> u32 {
    GpuDeviceContext* context = liveContext(binding, "gfx_gpu_texture_image", handle, failure);
    if (!context) return 0;
    // A refusal drops the notice before this returns, so the script hears of it at once.
    graphite::ReleaseNoticeRef notice = graphite::makeReleaseNotice(binding.gpu.releases, int32_t(releaseContext));
    auto* dawnTexture =
        static_cast<WGPUTexture>(resolveGpuObject(binding.realm, memoryBase(binding), texture, GpuObjectKind::texture));
    if (!dawnTexture) return 0;
    auto image = context->makeImageFromTexture(dawnTexture, int32_t(format), int32_t(width), int32_t(height),
                                               opaque != 0, std::move(notice));
    if (!image) return 0;
    const u32 imageHandle = binding.gpu.newHandle();
    binding.gpu.images[imageHandle].image = std::move(image);
    return imageHandle;
  });
}

// An opaque RGBA image converted from two planes (the textures of a luma view and a chroma
// view) of a width × height 4:2:0 picture; 0 on refusal. The planes are read once here, so a
// non-zero release context is notified before this returns, made or refused.
u32 yuvaImage(void* b, u32 handle, u32 yView, u32 uvView, u32 width, u32 height, u32 colorSpace, u32 xSiting,
              u32 ySiting, u32 releaseContext) {
  return runEntry(b, [&](GfxBinding& binding, std::string& failure) -> u32 {
    GpuDeviceContext* context = liveContext(binding, "gfx_gpu_yuva_image", handle, failure);
    if (!context) return 0;
    graphite::ReleaseNoticeRef notice = graphite::makeReleaseNotice(binding.gpu.releases, int32_t(releaseContext));
    auto plane = [&](u32 view) {
      return static_cast<WGPUTexture>(
          resolveGpuObject(binding.realm, memoryBase(binding), view, GpuObjectKind::textureOfView));
    };
    WGPUTexture y = plane(yView), uv = plane(uvView);
    if (!y || !uv) return 0;
    auto pixels = context->makeImageFromYuvaPlanes(y, uv, int32_t(width), int32_t(height), int32_t(colorSpace),
                                                   int32_t(xSiting), int32_t(ySiting), std::move(notice));
    if (!pixels) return 0;
    const u32 imageHandle = binding.gpu.newHandle();
    binding.gpu.images[imageHandle].shown = std::move(pixels);
    return imageHandle;
  });
}

// The raster image to draw a texture image with now: read back from the texture when it
// changed since the last call; 0 when the device cannot give its pixels. The handle stays
// valid until the pixels change or the image is released.
u32 imagePixels(void* b, u32 handle) {
  return runEntry(b, [&](GfxBinding& binding, std::string& failure) -> u32 {
    auto found = binding.gpu.images.find(handle);
    if (found == binding.gpu.images.end()) {
      failure = "gfx_gpu_image_pixels: stale or foreign texture image handle " + handleText(handle);
      return 0;
    }
    GpuObjects::ImageEntry& entry = found->second;
    std::shared_ptr<tarvo::raster::RasterImage> pixels = entry.image ? entry.image->pixels() : entry.shown;
    if (pixels != entry.shown || !pixels || entry.rasterHandle == 0) {
      if (entry.rasterHandle != 0) binding.device.release(entry.rasterHandle, nullptr);
      entry.rasterHandle = 0;
      entry.shown = pixels;
      if (pixels)
        entry.rasterHandle =
            binding.device.createImage(pixels->width(), pixels->height(), tarvo::raster::PixelFormat::kRGBA8888,
                                       pixels->rgba(), size_t(pixels->width()) * 4, true);
    }
    return entry.rasterHandle;
  });
}

void imageRelease(void* b, u32 handle) {
  runEntry(b, [&](GfxBinding& binding, std::string& failure) -> u32 {
    auto found = binding.gpu.images.find(handle);
    if (found == binding.gpu.images.end()) {
      failure = "gfx_gpu_image_release: stale or foreign texture image handle " + handleText(handle);
      return 0;
    }
    if (found->second.rasterHandle != 0) binding.device.release(found->second.rasterHandle, nullptr);
    binding.gpu.images.erase(found);
    return 0;
  });
}

// A raster surface over a texture surface's pixels; 0 on refusal. Released with gfx_release.
u32 textureSurface(void* b, u32 handle, u32 texture, u32 width, u32 height) {
  return runEntry(b, [&](GfxBinding& binding, std::string& failure) -> u32 {
    GpuDeviceContext* context = liveContext(binding, "gfx_gpu_texture_surface", handle, failure);
    if (!context) return 0;
    auto* dawnTexture =
        static_cast<WGPUTexture>(resolveGpuObject(binding.realm, memoryBase(binding), texture, GpuObjectKind::texture));
    if (!dawnTexture) return 0;
    auto surface = context->createTextureSurface(dawnTexture, int32_t(width), int32_t(height));
    if (!surface) return 0;
    tarvo::raster::Surface& pixels = surface->target();
    const u32 rasterHandle = binding.device.wrapSurface(pixels.pixels(), pixels.width(), pixels.height(),
                                                        pixels.rowBytes(), pixels.format());
    if (rasterHandle == 0) return 0;
    binding.gpu.surfaces[rasterHandle] = surface;
    binding.wrapped[rasterHandle] = std::move(surface);
    return rasterHandle;
  });
}

// The size a texture image or a texture surface took from its texture and its pixel layout
// (PixelFormat; the read-back pixels of an image are RGBA), as three i32 at `out`: `handle` is
// a texture image handle, or a texture surface's RasterDevice handle. 0 when it names neither.
u32 objectSize(void* b, u32 handle, u32 out) {
  return runEntry(b, [&](GfxBinding& binding, std::string& failure) -> u32 {
    int32_t size[3] = {};
    if (auto image = binding.gpu.images.find(handle); image != binding.gpu.images.end()) {
      const GpuObjects::ImageEntry& entry = image->second;
      size[0] = entry.image ? entry.image->width() : entry.shown->width();
      size[1] = entry.image ? entry.image->height() : entry.shown->height();
    } else if (auto surface = binding.gpu.surfaces.find(handle); surface != binding.gpu.surfaces.end()) {
      std::shared_ptr<tarvo::raster::gpu::TextureSurface> live = surface->second.lock();
      if (!live) return 0;
      size[0] = live->target().width();
      size[1] = live->target().height();
      size[2] = int32_t(live->target().format());
    } else {
      return 0;
    }
    tarvo::raster::ModuleSpan target = span(binding, out, sizeof size);
    if (!target) {
      failure = "gfx_gpu_object_size: out block " + std::to_string(out) + " lies outside module memory";
      return 0;
    }
    std::memcpy(target.data, size, sizeof size);
    return 1;
  });
}

// Writes {submitted, insertedRecordings, approximateMaskDraws} as three i32 at `out`.
u32 submit(void* b, u32 handle, u32 out) {
  return runEntry(b, [&](GfxBinding& binding, std::string& failure) -> u32 {
    GpuDeviceContext* context = liveContext(binding, "gfx_gpu_submit", handle, failure);
    if (!context) return 0;
    tarvo::raster::ModuleSpan target = span(binding, out, 12);
    if (!target) {
      failure = "gfx_gpu_submit: out block " + std::to_string(out) + " lies outside module memory";
      return 0;
    }
    // Surfaces drawn since the last submission are the recording.
    std::erase_if(binding.gpu.surfaces, [](const auto& entry) { return entry.second.expired(); });
    const uint64_t snapshotsBefore = context->stats().stats.recordingSnapshots;
    tarvo::raster::gpu::RecordingSubmission result = context->submitRecording();
    // The mask counter moves into the result only once the recording was taken.
    if (context->stats().stats.recordingSnapshots != snapshotsBefore)
      result.approximateMaskDraws = int32_t(binding.gpu.maskState.takeApproximateMaskDraws());
    const int32_t words[3] = {result.submitted ? 1 : 0, result.insertedRecordings, result.approximateMaskDraws};
    std::memcpy(target.data, words, sizeof words);
    return result.submitted ? 1 : 0;
  });
}

// The small methods of a device context, by operation code.
using Control = GpuControl;

u32 control(void* b, u32 handle, u32 op, u32 value) {
  return runEntry(b, [&](GfxBinding& binding, std::string& failure) -> u32 {
    GpuDeviceContext* context = liveContext(binding, "gfx_gpu_control", handle, failure);
    if (!context) return 0;
    switch (Control(op)) {
      case Control::setResourceCacheMaxBytes: context->setResourceCacheMaxBytes(value); return 0;
      case Control::performDeferredCleanup: context->performDeferredCleanup(int32_t(value), false); return 0;
      case Control::performTransientDeferredCleanup: context->performDeferredCleanup(int32_t(value), true); return 0;
      case Control::freeGpuResources: context->freeGpuResources(); return 0;
      case Control::markDeviceLost: context->markDeviceLost(); return 0;
      case Control::isDeviceLost: return context->isDeviceLost() ? 1 : 0;
      case Control::checkAsyncWorkCompletion: return context->checkAsyncWorkCompletion() ? 1 : 0;
      case Control::hasPendingPipelineCompiles: return context->hasPendingPipelineCompiles() ? 1 : 0;
      case Control::setReplayInstrumentationEnabled: context->setReplayInstrumentationEnabled(value != 0); return 0;
      case Control::beginProfileMeasurement: context->beginProfileMeasurement(); return 0;
      case Control::destroy: context->destroy(); return 0;
      // The switch belongs to the instance, not to one context.
      case Control::setWholeMaskResampling: binding.gpu.maskState.wholeMaskResampling = value != 0; return 0;
      case Control::identityChecked: context->countIdentityCheck((value & 1) != 0, (value & 2) != 0); return 0;
    }
    failure = "gfx_gpu_control: unknown operation " + std::to_string(op);
    return 0;
  });
}

// The statistics record's 92 fields, in the script's order, as f64 (booleans 0 or 1).
void stats(void* b, u32 handle, u32 out) {
  runEntry(b, [&](GfxBinding& binding, std::string& failure) -> u32 {
    GpuDeviceContext* context = liveContext(binding, "gfx_gpu_stats", handle, failure);
    if (!context) return 0;
    writeNumbers(binding, "gfx_gpu_stats", out, statsFields(context->getStats()), failure);
    return 0;
  });
}

// {outstandingDepth, submissionsCompleted, submissionsRetired, deviceLost} as f64.
void poll(void* b, u32 handle, u32 out) {
  runEntry(b, [&](GfxBinding& binding, std::string& failure) -> u32 {
    GpuDeviceContext* context = liveContext(binding, "gfx_gpu_poll", handle, failure);
    if (!context) return 0;
    tarvo::raster::gpu::SubmissionPoll p = context->pollOutstandingSubmissionDepth();
    writeNumbers(binding, "gfx_gpu_poll", out,
                 {double(p.outstandingDepth), double(p.submissionsCompleted), double(p.submissionsRetired),
                  p.deviceLost ? 1.0 : 0.0},
                 failure);
    return 0;
  });
}

// The profile maxima as three f64.
void profileFinish(void* b, u32 handle, u32 out) {
  runEntry(b, [&](GfxBinding& binding, std::string& failure) -> u32 {
    GpuDeviceContext* context = liveContext(binding, "gfx_gpu_profile_finish", handle, failure);
    if (!context) return 0;
    graphite::ProfileMaxima m = context->finishProfileMeasurement();
    writeNumbers(binding, "gfx_gpu_profile_finish", out,
                 {m.submissionGpuLatencyMaxMicros, m.submissionRetireLagMaxMicros, m.submissionDepthMax}, failure);
    return 0;
  });
}

// The pipeline blob's length; its bytes are copied to `out` when they fit in `capacity`.
u32 pipelineBlob(void* b, u32 handle, u32 out, u32 capacity) {
  return runEntry(b, [&](GfxBinding& binding, std::string& failure) -> u32 {
    GpuDeviceContext* context = liveContext(binding, "gfx_gpu_pipeline_blob", handle, failure);
    if (!context) return 0;
    std::vector<uint8_t> blob = context->capturePipelineBlobs();
    if (blob.size() <= capacity) {
      tarvo::raster::ModuleSpan target = span(binding, out, blob.size());
      if (!target) {
        failure = "gfx_gpu_pipeline_blob: out " + std::to_string(out) + " lies outside module memory";
        return 0;
      }
      std::memcpy(target.data, blob.data(), blob.size());
    }
    return u32(blob.size());
  });
}

// Loads (mode 0: precompile, lenient) or warms (mode 1: all or nothing) from a blob in module
// memory; the method's own result.
u32 pipelines(void* b, u32 handle, u32 mode, u32 address, u32 length) {
  return runEntry(b, [&](GfxBinding& binding, std::string& failure) -> u32 {
    GpuDeviceContext* context = liveContext(binding, "gfx_gpu_pipelines", handle, failure);
    if (!context) return 0;
    tarvo::raster::ModuleSpan blob = span(binding, address, length);
    if (!blob && length != 0) {
      failure = "gfx_gpu_pipelines: blob " + std::to_string(address) + "+" + std::to_string(length) +
                " lies outside module memory";
      return 0;
    }
    if (mode > 1) {
      failure = "gfx_gpu_pipelines: unknown mode " + std::to_string(mode);
      return 0;
    }
    const uint8_t* bytes = length != 0 ? blob.data : nullptr;
    return u32(mode == 0 ? context->precompilePipelines(bytes, length) : context->warmPipelines(bytes, length));
  });
}

// The residency of a context as i32 words, written to `out` when they fit in `capacity`
// words; answers the word count. Words: available (0: released or lost, nothing follows);
// then per cache (the context's, the recorder's) purgeableCount, purgeableBytes,
// budgetedBytes, maxBytes, resource count; then the resources of both caches in that order,
// each kind, bytes, held by a script, held by pending GPU work.
u32 residency(void* b, u32 handle, u32 out, u32 capacity) {
  return runEntry(b, [&](GfxBinding& binding, std::string& failure) -> u32 {
    GpuDeviceContext* context = liveContext(binding, "gfx_gpu_residency", handle, failure);
    if (!context) return 0;
    std::vector<int32_t> words;
    if (std::optional<tarvo::raster::gpu::ResidentCaches> caches = context->residentCaches()) {
      words.push_back(1);
      for (const auto* cache : {&caches->context, &caches->recorder})
        words.insert(words.end(), {cache->purgeableCount, int32_t(cache->purgeableBytes), int32_t(cache->budgetedBytes),
                                   int32_t(cache->maxBytes), int32_t(cache->resources.size())});
      for (const auto* cache : {&caches->context, &caches->recorder})
        for (const tarvo::raster::gpu::ResidentTexture& r : cache->resources)
          words.insert(words.end(), {int32_t(r.kind), int32_t(r.bytes), r.usage ? 1 : 0, r.commandBuffer ? 1 : 0});
    } else {
      words.push_back(0);
    }
    if (words.size() <= capacity) {
      tarvo::raster::ModuleSpan target = span(binding, out, words.size() * 4);
      if (!target) {
        failure = "gfx_gpu_residency: out " + std::to_string(out) + " lies outside module memory";
        return 0;
      }
      std::memcpy(target.data, words.data(), words.size() * 4);
    }
    return u32(words.size());
  });
}

// Moves waiting release notifications (i32 release contexts) to `out`, at most `capacity`;
// the number moved.
u32 takeReleased(void* b, u32 out, u32 capacity) {
  return runEntry(b, [&](GfxBinding& binding, std::string& failure) -> u32 {
    const size_t count = std::min<size_t>(capacity, binding.gpu.releases.size());
    tarvo::raster::ModuleSpan target = span(binding, out, count * 4);
    if (!target && count != 0) {
      failure = "gfx_gpu_take_released: out " + std::to_string(out) + " lies outside module memory";
      return 0;
    }
    std::vector<int32_t> contexts = binding.gpu.releases.take(count);
    if (!contexts.empty()) std::memcpy(target.data, contexts.data(), contexts.size() * 4);
    return u32(contexts.size());
  });
}

}  // namespace

std::vector<double> statsFields(const tarvo::raster::gpu::StatsReport& r) {
  const graphite::StatsBlock& s = r.counters;
  auto n = [](uint64_t v) { return double(v); };
  auto flag = [](bool v) { return v ? 1.0 : 0.0; };
  return {
      n(s.deviceIdentityChecks),
      n(s.queueIdentityChecks),
      flag(s.sameDeviceVerified),
      flag(s.sameQueueVerified),
      n(s.recordingSnapshots),
      n(s.recorderSnapCpuMicros),
      n(s.recordingInsertions),
      n(s.recordingInsertionCpuMicros),
      n(s.recordingSubmissions),
      n(s.commandBufferFinishes),
      n(s.commandBufferFinishCpuMicros),
      n(s.queueSubmissions),
      n(s.queueSubmissionCpuMicros),
      n(s.encodedRenderPasses),
      n(s.encodedRenderPassCommands),
      n(s.encodedDrawCommands),
      n(s.submitFailures),
      n(s.cleanupRequests),
      n(s.cleanupFreedBytes),
      n(s.freeGpuResourcesCalls),
      n(s.imageCacheHits),
      n(s.imageCacheMisses),
      n(s.imageCacheUploads),
      n(s.imageCacheEvictions),
      n(s.imageCacheBytes),
      n(s.imageCacheEntries),
      n(s.shaderModuleCreations),
      n(s.renderPipelineCreations),
      n(s.shaderModuleCreationCpuMicros),
      n(s.renderPipelineCreationCpuMicros),
      n(s.pipelineCacheHits),
      n(s.pipelineCacheMisses),
      n(s.precompiledPipelineHits),
      n(r.capturedPipelines),
      n(s.unserializablePipelines),
      n(s.precompiledPipelinesLoaded),
      n(s.precompiledPipelinesRejected),
      n(s.asyncPipelineCompilesStarted),
      n(s.asyncPipelineCompilesFinished),
      n(s.asyncPipelineCompilesFailed),
      n(s.asyncPipelineCompilesPending),
      n(s.pendingPipelineFallbacks),
      n(s.pipelineCreationCpuMicros),
      n(r.currentBudgetedBytes),
      n(r.contextCurrentBudgetedBytes),
      n(r.contextCurrentPurgeableBytes),
      n(r.recorderCurrentBudgetedBytes),
      n(r.recorderCurrentPurgeableBytes),
      n(r.currentPurgeableBytes),
      n(r.maxBudgetedBytes),
      n(r.contextMaxBudgetedBytes),
      n(r.recorderMaxBudgetedBytes),
      n(r.imageCacheMaxBytes),
      n(s.submissionsCompleted),
      n(s.submissionGpuLatencyMicros),
      n(s.submissionGpuLatencyMaxMicros),
      n(s.submissionsRetired),
      n(s.submissionRetireLagMicros),
      n(s.submissionRetireLagMaxMicros),
      n(s.submissionGpuLatencyUnder1Ms),
      n(s.submissionGpuLatencyUnder2Ms),
      n(s.submissionGpuLatencyUnder4Ms),
      n(s.submissionGpuLatencyUnder8Ms),
      n(s.submissionGpuLatencyUnder17Ms),
      n(s.submissionGpuLatencyUnder33Ms),
      n(s.submissionGpuLatencyOver33Ms),
      n(s.submissionDepthSamples),
      n(s.submissionDepthSum),
      n(s.submissionDepthMax),
      n(s.submissionDepth0),
      n(s.submissionDepth1),
      n(s.submissionDepth2),
      n(s.submissionDepth3),
      n(s.submissionDepth4),
      n(s.submissionDepth5),
      n(s.submissionDepth6Plus),
      n(s.insertCommandBufferSetupCpuMicros),
      n(s.insertDeferredTargetSetupCpuMicros),
      n(s.insertLazyProxyInstantiationCpuMicros),
      n(s.insertAddCommandsCpuMicros),
      n(s.replayBeginRenderPassCalls),
      n(s.replayBeginRenderPassCpuMicros),
      n(s.replayPipelineLookupCalls),
      n(s.replayPipelineLookupCpuMicros),
      n(s.replayTextureBindGroupCalls),
      n(s.replayTextureBindGroupCpuMicros),
      n(s.replayUniformBindGroupCalls),
      n(s.replayUniformBindGroupCpuMicros),
      n(s.replayDynamicBufferWriteCalls),
      n(s.replayDynamicBufferWriteCpuMicros),
      flag(r.replayInstrumentationEnabled),
      flag(r.deviceLost),
  };
}

void setGpuObjectResolver(GpuObjectResolver resolver) {
  ResolverSlot& slot = resolverSlot();
  std::lock_guard lock(slot.mutex);
  slot.resolver = std::move(resolver);
}

void* resolveGpuObject(JSGlobalContextRef realm, const void* base, uint32_t handle, GpuObjectKind kind) {
  GpuObjectResolver resolver;
  {
    ResolverSlot& slot = resolverSlot();
    std::lock_guard lock(slot.mutex);
    resolver = slot.resolver;
  }
  return resolver ? resolver(realm, base, handle, kind) : nullptr;
}

std::vector<int32_t> PendingReleases::take(size_t capacity) {
  const size_t count = std::min(capacity, contexts_.size());
  std::vector<int32_t> taken(contexts_.begin(), contexts_.begin() + std::ptrdiff_t(count));
  contexts_.erase(contexts_.begin(), contexts_.begin() + std::ptrdiff_t(count));
  return taken;
}

GpuObjects::GpuObjects() : ledger(std::make_shared<tarvo::raster::gpu::GpuLedger>()) {}
GpuObjects::~GpuObjects() {
  // Contexts first, so images and surfaces they made give their textures back with them.
  for (auto& [handle, context] : contexts) context->destroy();
}

int64_t GpuObjects::liveDawnReferences() const { return ledger->liveReferences; }

uint32_t GpuObjects::newHandle() {
  uint32_t handle = nextHandle++;
  if (nextHandle == 0) nextHandle = 1;
  return handle;
}

void markGpuSurfaceDrawn(GfxBinding& binding, uint32_t surface) {
  auto found = binding.gpu.surfaces.find(surface);
  if (found == binding.gpu.surfaces.end()) return;
  if (auto textureSurface = found->second.lock()) textureSurface->surface();
}

const std::vector<tarvo_aot::NativeImportEntry>& gpuImportEntries() {
  static const std::vector<tarvo_aot::NativeImportEntry> entries = {
      {"gfx_gpu_context_make", "ii:i", entryFunction(&contextMake)},
      {"gfx_gpu_context_release", "i:", entryFunction(&contextRelease)},
      {"gfx_gpu_texture_image", "iiiiiii:i", entryFunction(&textureImage)},
      {"gfx_gpu_yuva_image", "iiiiiiiii:i", entryFunction(&yuvaImage)},
      {"gfx_gpu_image_pixels", "i:i", entryFunction(&imagePixels)},
      {"gfx_gpu_image_release", "i:", entryFunction(&imageRelease)},
      {"gfx_gpu_texture_surface", "iiii:i", entryFunction(&textureSurface)},
      {"gfx_gpu_object_size", "ii:i", entryFunction(&objectSize)},
      {"gfx_gpu_submit", "ii:i", entryFunction(&submit)},
      {"gfx_gpu_control", "iii:i", entryFunction(&control)},
      {"gfx_gpu_stats", "ii:", entryFunction(&stats)},
      {"gfx_gpu_poll", "ii:", entryFunction(&poll)},
      {"gfx_gpu_profile_finish", "ii:", entryFunction(&profileFinish)},
      {"gfx_gpu_pipeline_blob", "iii:i", entryFunction(&pipelineBlob)},
      {"gfx_gpu_pipelines", "iiii:i", entryFunction(&pipelines)},
      {"gfx_gpu_take_released", "ii:i", entryFunction(&takeReleased)},
      {"gfx_gpu_residency", "iii:i", entryFunction(&residency)},
  };
  return entries;
}

}  // namespace tarvo::render::raster
