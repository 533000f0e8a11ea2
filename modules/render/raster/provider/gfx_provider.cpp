/*
 * Builds the one import provider of the process and tracks the bindings made through it.
 * Registration gathers the entry tables and sets three callbacks: bind creates and lists a
 * binding, check gives it the instance's memory and its WebGPU bridge binding, and release unlists
 * and destroys it. The census and the draw-result switch walk that same list under its mutex,
 * picking bindings by realm. A separate locked slot holds the function that finds a realm's
 * surface buffers.
 */
#include "gfx_provider.h"

#include <utility>

#include <cstdlib>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "app/NoDestroy.h"

namespace tarvo::render::raster {

namespace {

struct BufferSourceSlot {
  std::mutex mutex;
  SurfaceBufferSource source;
};

BufferSourceSlot& bufferSourceSlot() {
  // Process-wide like the provider itself; set once by whoever owns the realm's buffers.
  static app::NoDestroy<BufferSourceSlot> slot;
  return slot.get();
}

// The bindings alive now, for the census. Process-wide like the provider itself.
struct LiveBindings {
  std::mutex mutex;
  std::vector<GfxBinding*> list;
};

LiveBindings& liveBindings() {
  static app::NoDestroy<LiveBindings> bindings;
  return bindings.get();
}

// A device per instance, its bands and filters on every core unless the setting caps it.
int deviceThreads() {
  // hardware_concurrency may answer 0 when the core count is unknown, and getenv gives null when
  // the variable is unset; rasterThreadCount receives both as they are.
  return ::tarvo::raster::rasterThreadCount(std::thread::hardware_concurrency(), std::getenv("TARVO_RASTER_THREADS"));
}

}  // namespace

GfxBinding::GfxBinding(JSGlobalContextRef r) : realm(r), device(deviceThreads()) {}

WrappedBuffer findSurfaceBuffer(JSGlobalContextRef realm, uint32_t key) {
  BufferSourceSlot& slot = bufferSourceSlot();
  SurfaceBufferSource source;
  {
    std::lock_guard lock(slot.mutex);
    // Copied under the lock and called outside it, so a source may take its time or install
    // another one without a deadlock.
    source = slot.source;
  }
  // Calling an empty std::function would throw; the empty buffer makes gfx_surface_wrap answer 0
  // instead.
  return source ? source(realm, key) : WrappedBuffer{};
}

void setSurfaceBufferSource(SurfaceBufferSource source) {
  BufferSourceSlot& slot = bufferSourceSlot();
  std::lock_guard lock(slot.mutex);
  slot.source = std::move(source);
}

NativeObjectCensus nativeObjectCensus(JSGlobalContextRef realm) {
  NativeObjectCensus census;
  LiveBindings& live = liveBindings();
  // Held for the whole walk: release unlists a binding under this mutex before destroying it, so
  // no listed binding can go away meanwhile.
  std::lock_guard lock(live.mutex);
  for (GfxBinding* binding : live.list) {
    if (binding->realm != realm) continue;
    census.gpuContexts += binding->gpu.contexts.size();
    census.gpuImages += binding->gpu.images.size();
    // The map holds weak references, and expired ones stay until the next submit prunes them, so
    // its size would count too many.
    for (const auto& [handle, surface] : binding->gpu.surfaces)
      if (!surface.expired()) ++census.gpuSurfaces;
    census.dawnReferences += binding->gpu.liveDawnReferences();
    census.animations += binding->animations.size();
  }
  return census;
}

int setKeepsDrawResults(JSGlobalContextRef realm, bool keep) {
  LiveBindings& live = liveBindings();
  std::lock_guard lock(live.mutex);
  int set = 0;
  for (GfxBinding* binding : live.list)
    if (binding->realm == realm) {
      binding->device.executor().setKeepsDrawResults(keep);
      ++set;
    }
  return set;
}

void registerGfxProvider() {
  static std::once_flag once;
  // Providers live for the whole process; the module host keeps pointers to this one.
  static tarvo_aot::NativeImportProvider provider;
  std::call_once(once, [] {
    // The tables are copied into the provider, so it must be filled before it is registered at the
    // end of this block.
    provider.entries = gfxImportEntries();
    const auto& codecs = codecImportEntries();
    provider.entries.insert(provider.entries.end(), codecs.begin(), codecs.end());
    const auto& gpu = gpuImportEntries();
    provider.entries.insert(provider.entries.end(), gpu.begin(), gpu.end());
    const auto& forwarded = webGpuForwardEntries();
    provider.entries.insert(provider.entries.end(), forwarded.begin(), forwarded.end());
    const auto& paragraphs = paragraphImportEntries();
    provider.entries.insert(provider.entries.end(), paragraphs.begin(), paragraphs.end());
    const auto& typefaces = typefaceImportEntries();
    provider.entries.insert(provider.entries.end(), typefaces.begin(), typefaces.end());
    const auto& animations = animationImportEntries();
    provider.entries.insert(provider.entries.end(), animations.begin(), animations.end());
    provider.claimedPrefixes = {"gfx_"};
    provider.bind = [](JSGlobalContextRef realm) -> void* {
      auto binding = std::make_unique<GfxBinding>(realm);
      LiveBindings& live = liveBindings();
      std::lock_guard lock(live.mutex);
      live.list.push_back(binding.get());
      // Ownership passes to the host as a raw pointer, until the release callback takes it back.
      return binding.release();
    };
    provider.check = [](void* binding, const tarvo_aot::HostExportView& view) {
      auto* gfx = static_cast<GfxBinding*>(binding);
      // Until this runs memory is null and span gives an empty result for every address.
      gfx->memory = view.memory;
      WebGpuForwarding bridge = webGpuForwarding();
      if (bridge.bind) gfx->webgpu = bridge.bind(gfx->realm, view);
    };
    provider.release = [](void* binding) {
      // Declared first so that it is destroyed last, after the binding is off the list and the
      // bridge has let go.
      std::unique_ptr<GfxBinding> owned(static_cast<GfxBinding*>(binding));
      {
        LiveBindings& live = liveBindings();
        std::lock_guard lock(live.mutex);
        std::erase(live.list, owned.get());
      }
      // The bridge's binding goes first: its slots hold Dawn objects the contexts may share.
      if (owned->webgpu) {
        WebGpuForwarding bridge = webGpuForwarding();
        if (bridge.release) bridge.release(std::exchange(owned->webgpu, nullptr));
      }
    };
    tarvo_aot::registerNativeImportProvider(provider);
  });
}

}  // namespace tarvo::render::raster
