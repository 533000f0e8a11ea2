#pragma once
// A producer's shared surface (a camera frame's pixel buffer) imported into a realm's device as
// a GPUTexture script object. The import stays open until the end of the realm task; then the
// release runs once the device has finished reading it.

#include <tarvo/gpu/shared_surface.h>

#include <JavaScriptCore/JavaScript.h>

#include <functional>
#include <memory>

namespace tarvo::webgpu {

// `release` runs exactly once: at once when the import is refused, otherwise after the access
// ended. On failure the exception slot holds an Error and the result is undefined.
JSValueRef importIOSurfaceTexture(JSContextRef ctx, JSValueRef device, std::shared_ptr<gpu::SharedSurface> surface,
                                  std::function<void()> release, JSValueRef* exception);

}  // namespace tarvo::webgpu
