// Making canvas contexts on layers, resizing them, and presenting them after a task.
#include "layer_surface.h"

#include "gpu_internal.h"
#include "mapped_ranges.h"

#include <algorithm>

#include "tarvo/webgpu/canvas_contexts.h"
#include "tarvo/webgpu/thread_state.h"
#include "tarvo/webgpu/web_gpu.h"

namespace tarvo::webgpu {

JSValueRef canvasContextForLayer(JSGlobalContextRef context, std::shared_ptr<SurfaceLayer> layer, uint32_t width,
                                 uint32_t height) {
  // Called for its effect alone: it makes the thread's state, if this is the first use, before the
  // surface is built.
  webGpuThreadState();
  auto record = std::make_unique<GpuObject>(GpuKind::canvasContext);
  // The surface takes its copy of the layer before the next line moves the pointer away. Swapped,
  // it would get an empty one.
  record->surface = std::make_shared<LayerSurface>(layer);
  record->layer = std::move(layer);
  record->width = width;
  record->height = height;
  return wrapGpuObject(context, std::move(record));
}

// Only notes the size. getCurrentTexture sees the difference and configures the surface with the
// next new texture.
bool resizeCanvasContext(JSContextRef context, JSValueRef canvasContext, uint32_t width, uint32_t height) {
  GpuObject* record = gpuObjectOf(context, canvasContext);
  if (!record || record->kind != GpuKind::canvasContext) return false;
  record->width = width;
  record->height = height;
  return true;
}

// Unlists the canvas so that presentCanvasContexts cannot meet its pointer later. There is no
// script context here to unprotect the texture with, so it is queued on orphanedRanges instead.
void forgetCanvasContext(GpuObject& canvas) {
  WebGpuThreadState& state = webGpuThreadState();
  std::erase(state.presentedContexts, &canvas);
  if (canvas.currentTexture) state.orphanedRanges.push_back(const_cast<JSObjectRef>(canvas.currentTexture));
  canvas.currentTexture = nullptr;
}

void presentCanvasContexts(JSGlobalContextRef context, const PresentingCallback& presenting) {
  WebGpuThreadState& state = webGpuThreadState();
  releaseOrphanedRanges(context);
  // The list is taken away first, so a canvas that gets a texture while the loop runs is listed
  // for the next round and cannot disturb this one.
  std::vector<GpuObject*> presented = std::move(state.presentedContexts);
  state.presentedContexts.clear();
  for (GpuObject* canvas : presented) {
    if (!canvas->currentTexture) continue;
    if (canvas->surface) canvas->surface->present(presenting);
    // Comes after the present, so the texture object stays protected until its frame has been
    // shown. Clearing the pointer lets getCurrentTexture make a new one.
    JSValueUnprotect(context, canvas->currentTexture);
    canvas->currentTexture = nullptr;
  }
}

}  // namespace tarvo::webgpu
