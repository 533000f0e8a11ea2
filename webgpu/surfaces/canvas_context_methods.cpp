// Script methods of GPUCanvasContext: configure records the configuration, getCurrentTexture
// applies it when the canvas size changed and hands out one texture per frame, unconfigure stops.
#include "layer_surface.h"

#include "gpu_internal.h"
#include "gpu_methods.h"
#include "method_support.h"

#include "tarvo/webgpu/descriptor_readers.h"
#include "tarvo/webgpu/enum_tables.h"
#include "tarvo/webgpu/script_values.h"

#include <algorithm>

namespace tarvo::webgpu::methods {
namespace {

// gpuObjectOf already turns away foreign objects. The kind check also turns away other GPU
// objects, such as a texture used as the receiver.
GpuObject* canvasOf(JSContextRef ctx, JSObjectRef thisObject) {
  GpuObject* record = gpuObjectOf(ctx, thisObject);
  return record && record->kind == GpuKind::canvasContext ? record : nullptr;
}

std::string notACanvas(const char* method) { return std::string(method) + ": the receiver is not a GPUCanvasContext"; }

}  // namespace

// Makes no call to the surface: it only stores what getCurrentTexture will apply later.
JSValueRef configureCanvas(JSContextRef ctx, JSObjectRef, JSObjectRef thisObject, size_t count,
                           const JSValueRef arguments[], JSValueRef* exception) {
  GpuObject* canvas = canvasOf(ctx, thisObject);
  if (!canvas) return throwTypeError(ctx, exception, notACanvas("configure"));
  JSValueRef configuration = argumentAt(ctx, count, arguments, 0);
  const auto& tables = webGpuEnumTables();
  SurfaceConfiguration& surface = canvas->surfaceConfiguration;
  // Starts afresh, so nothing from an earlier configure, such as its device, carries over when the
  // new configuration leaves it out.
  surface = SurfaceConfiguration{};
  surface.format = WGPUTextureFormat_Undefined;
  surface.alphaMode = WGPUCompositeAlphaMode_Auto;
  GpuObject* device = gpuObjectOf(ctx, member(ctx, configuration, "device"));
  if (device && device->kind == GpuKind::device) surface.device = device->device;
  surface.format = static_cast<WGPUTextureFormat>(
      readEnumValue(ctx, tables.textureFormat, member(ctx, configuration, "format"), WGPUTextureFormat_BGRA8Unorm));
  // getCurrentTexture copies format and usage from the canvas record into each texture record. The
  // usage is kept there without the added CopySrc bit: if the script asks for 16, its texture
  // answers 16 while the surface is given 17.
  canvas->format = surface.format;
  canvas->usage = readUint64(ctx, member(ctx, configuration, "usage"), WGPUTextureUsage_RenderAttachment);
  // The present copies out of the texture, whatever the script asked for.
  surface.usage = canvas->usage | WGPUTextureUsage_CopySrc;
  surface.alphaMode = static_cast<WGPUCompositeAlphaMode>(readEnumValue(
      ctx, tables.canvasAlphaMode, member(ctx, configuration, "alphaMode"), WGPUCompositeAlphaMode_Opaque));
  surface.presentMode = WGPUPresentMode_Fifo;
  // Forces the size comparison in getCurrentTexture to fail. A canvas 300 wide no longer matches
  // the 0 stored here, so the new configuration is applied even though the size did not change.
  canvas->configuredWidth = 0;
  canvas->configured = true;
  return JSValueMakeUndefined(ctx);
}

JSValueRef getCurrentTexture(JSContextRef ctx, JSObjectRef, JSObjectRef thisObject, size_t, const JSValueRef[],
                             JSValueRef* exception) {
  GpuObject* canvas = canvasOf(ctx, thisObject);
  if (!canvas) return throwTypeError(ctx, exception, notACanvas("getCurrentTexture"));
  // The same object comes back until presentCanvasContexts or forgetCanvasContext clears it, so a
  // resize in between shows from the next texture on.
  if (canvas->currentTexture) return canvas->currentTexture;
  if (!canvas->configured) return throwScriptError(ctx, exception, "canvas context is not configured");
  SurfaceConfiguration& surface = canvas->surfaceConfiguration;
  // The surface gets at least one pixel each way, but the size remembered is the canvas's own. A
  // canvas of 0 by 50 configures a surface of 1 by 50 and remembers 0 by 50, so the next frame
  // sees no change and does not configure again.
  if (canvas->width != canvas->configuredWidth || canvas->height != canvas->configuredHeight) {
    surface.width = std::max(1u, canvas->width);
    surface.height = std::max(1u, canvas->height);
    if (canvas->surface) canvas->surface->configure(surface);
    canvas->configuredWidth = canvas->width;
    canvas->configuredHeight = canvas->height;
  }
  // A canvas without a surface yields an empty handle and so ends in the same exception as a
  // surface that has no texture to give.
  TextureHandle texture = canvas->surface ? canvas->surface->currentTexture() : TextureHandle();
  if (!texture) return throwScriptError(ctx, exception, "surface has no texture");
  auto record = std::make_unique<GpuObject>(GpuKind::texture);
  record->texture = std::move(texture);
  // Takes the size given to the surface, not the canvas size, so the record matches the texture
  // when a side was raised to 1.
  record->width = surface.width;
  record->height = surface.height;
  record->format = canvas->format;
  record->usage = canvas->usage;
  JSObjectRef object = wrapGpuObject(ctx, std::move(record));
  // The collector cannot see the pointer kept in the record, so the texture object is protected as
  // long as currentTexture holds it. presentCanvasContexts undoes this after presenting.
  JSValueProtect(ctx, object);
  canvas->currentTexture = object;
  // The early return above keeps a canvas from being listed twice in one frame. The list holds
  // bare pointers, and forgetCanvasContext takes a canvas out of it.
  webGpuThreadState().presentedContexts.push_back(canvas);
  return object;
}

// Leaves a texture already handed out for this frame in place. Once that one is presented,
// getCurrentTexture throws until configure is called again.
JSValueRef unconfigureCanvas(JSContextRef ctx, JSObjectRef, JSObjectRef thisObject, size_t, const JSValueRef[],
                             JSValueRef* exception) {
  GpuObject* canvas = canvasOf(ctx, thisObject);
  if (!canvas) return throwTypeError(ctx, exception, notACanvas("unconfigure"));
  if (canvas->surface) canvas->surface->unconfigure();
  canvas->configured = false;
  return JSValueMakeUndefined(ctx);
}

}  // namespace tarvo::webgpu::methods
