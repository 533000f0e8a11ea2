#pragma once
// The canvas-surface members of a realm's `__native`: pooled shared surfaces that canvases draw
// into, finished frames shared with other realms by number, their pixels, and the synchronous
// readback of a texture.

#include <JavaScriptCore/JavaScript.h>

namespace tarvo::webgpu {

// canvasFrames, canvasSurfacePool, canvasSurfaceTexture, canvasSurfaceFrame, surfaceShare,
// surfaceAdopt, surfaceRelease and surfacePixels.
void installCanvasSurfaces(JSGlobalContextRef context, JSObjectRef native);

// readTexture(device, texture, unused, callback).
void installReadTexture(JSContextRef context, JSObjectRef native);

}  // namespace tarvo::webgpu
