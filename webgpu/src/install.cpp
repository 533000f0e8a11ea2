// A realm's WebGPU life: install at boot, device ticks while idle, close at stop.
#include "device_events.h"
#include "gpu_wait.h"
#include "gpu_internal.h"
#include "mapped_ranges.h"
#include "surface_imports.h"

#include "tarvo/webgpu/dawn_platform.h"
#include "tarvo/webgpu/web_gpu.h"
#include "tarvo/webgpu/webgpu_log.h"

#include "canvas_kit.h"

#include <mutex>

namespace tarvo::webgpu {
namespace {

template <typename Visit>
void forEachDevice(WebGpuThreadState& state, Visit visit) {
  for (JSValueRef value : state.protectedValues) {
    GpuObject* record = state.context ? gpuObjectOf(state.context, value) : nullptr;
    if (record && record->kind == GpuKind::device) visit(*record);
  }
}

}  // namespace

JSValueRef installWebGpu(JSGlobalContextRef context, CompletionSink sink) {
  WebGpuThreadState& state = webGpuThreadState();
  state.context = context;
  state.completionSink = std::move(sink);
  state.instance = createDawnInstance();
  if (!state.instance) logWebGpu("could not create a Dawn instance; requestAdapter will resolve null");
  createGpuClasses(state);
  captureArrayBufferDetach(context, state);
  // The rendering module's WebGPU imports are served natively in realms like this one.
  static std::once_flag providerRegistered;
  std::call_once(providerRegistered, [] { tarvo_aot::registerNativeImportProvider(ck::canvasKitWebGpuImports()); });
  ck::defineCanvasKitLoaded(context);
  return wrapGpuObject(context, std::make_unique<GpuObject>(GpuKind::gpu));
}

void tickWebGpuDevices() {
  WebGpuThreadState& state = webGpuThreadState();
  forEachDevice(state, [](GpuObject& device) {
    if (device.device) wgpuDeviceTick(device.device.get());
  });
}

void closeWebGpu(JSGlobalContextRef context) {
  WebGpuThreadState& state = webGpuThreadState();
  if (!state.context) state.context = context;
  // Imports end first, so their releases wait for the reads the devices still owe.
  watchSurfaceFences();
  forEachDevice(state, [](GpuObject& device) {
    if (device.device) wgpuDeviceDestroy(device.device.get());
    device.errorListeners = nullptr;  // unprotected below; no script may reach it any more
    // Reports that arrive from now on find a closed realm and do nothing.
    if (device.events) {
      device.events->open = false;
      device.events->listeners = nullptr;
    }
  });
  // The copies and reads the devices still owed end with them: their callbacks run here, on this
  // thread, so each layer completion and import release runs once and nothing outlives its device.
  deliverGpuWork();
  forgetAwaitedGpuWork();
  // The devices are gone and with them every mapping: scripts keep no view of one.
  endAllMappedRanges(state.context);
  releaseArrayBufferDetach(state);
  state.importedSurfaces.clear();
  for (GpuObject* canvas : state.presentedContexts) {
    if (canvas->currentTexture) JSValueUnprotect(state.context, canvas->currentTexture);
    canvas->currentTexture = nullptr;
  }
  state.presentedContexts.clear();
  for (JSValueRef value : state.protectedValues) JSValueUnprotect(state.context, value);
  state.protectedValues.clear();
  // Freed unsettled: their completions look them up by number and find nothing.
  state.pendingPromises.clear();
  state.completionSink = nullptr;
  state.instance.reset();
  state.context = nullptr;
}

void processWebGpuEvents() {
  watchSurfaceFences();
  deliverGpuWork();
}

WGPUInstance webGpuInstance() { return webGpuThreadState().instance.get(); }

}  // namespace tarvo::webgpu
