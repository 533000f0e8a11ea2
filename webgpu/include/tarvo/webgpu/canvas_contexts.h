#pragma once
// Canvas contexts that draw into the realm host's native surface layers, and the present that
// follows every task of the compositor realm.

#include "tarvo/webgpu/surface_layer.h"

#include <JavaScriptCore/JavaScript.h>

#include <cstdint>
#include <functional>
#include <memory>

namespace tarvo::webgpu {

// A new, unconfigured GPUCanvasContext drawing into `layer` at width x height.
JSValueRef canvasContextForLayer(JSGlobalContextRef context, std::shared_ptr<SurfaceLayer> layer, uint32_t width,
                                 uint32_t height);

// The size the context's next getCurrentTexture draws at; values that are not canvas contexts
// are ignored (false).
bool resizeCanvasContext(JSContextRef context, JSValueRef canvasContext, uint32_t width, uint32_t height);

// Takes a layer and returns the completion of the frame it presents (the layer's `presenting`).
using PresentingCallback = std::function<std::function<void()>(SurfaceLayer&)>;

// Presents every canvas context of this thread that handed out a texture since the last present,
// in the order they handed it out.
void presentCanvasContexts(JSGlobalContextRef context, const PresentingCallback& presenting);

}  // namespace tarvo::webgpu
