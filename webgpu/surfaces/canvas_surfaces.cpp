// The canvas-surface members of `__native` and readTexture.
#include "surface_frames.h"

#include "gpu_internal.h"
#include "gpu_wait.h"
#include "method_support.h"

#include "tarvo/webgpu/canvas_surfaces.h"
#include "tarvo/webgpu/enum_tables.h"
#include "tarvo/webgpu/script_values.h"
#include "tarvo/webgpu/thread_state.h"

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <vector>

namespace tarvo::webgpu {
namespace {

// The private data of a TarvoSurfacePool: the surfaces of one canvas, keyed by what they fit.
struct SurfacePool {
  // Device, size and format describe what every entry was made for. canvasSurfaceTexture empties
  // the pool when one of them changes.
  DeviceHandle device;
  uint32_t width = 0, height = 0;
  uint32_t format = WGPUTextureFormat_Undefined;
  // Ownership is shared: dropping an entry here does not free a surface that a DrawingBuffer or
  // SurfaceFrame still holds.
  std::vector<std::shared_ptr<gpu::SharedSurface>> entries;
};

// A pool keeps at most the surfaces in use and the one just used once it holds more than this.
constexpr size_t kPoolTrimSize = 4;

struct SurfaceClasses {
  JSClassRef pool = nullptr;
  JSClassRef frame = nullptr;
};

// Made once for the process and shared by every realm thread.
const SurfaceClasses& surfaceClasses() {
  // A function-local static is initialized once even when several threads arrive together. The
  // classes are kept until the process ends.
  static const SurfaceClasses classes = [] {
    SurfaceClasses made;
    JSClassDefinition pool = kJSClassDefinitionEmpty;
    pool.className = "TarvoSurfacePool";
    // Takes the pool back from the dying object and deletes it on leaving the scope.
    pool.finalize = [](JSObjectRef object) {
      std::unique_ptr<SurfacePool> owned(static_cast<SurfacePool*>(JSObjectGetPrivate(object)));
    };
    made.pool = JSClassCreate(&pool);
    JSClassDefinition frame = kJSClassDefinitionEmpty;
    frame.className = "TarvoSurfaceFrame";
    // The private data is a shared pointer on the heap. Deleting it gives up this object's share
    // only, so a frame held by the share table or another object lives on.
    frame.finalize = [](JSObjectRef object) {
      std::unique_ptr<std::shared_ptr<SurfaceFrame>> owned(
          static_cast<std::shared_ptr<SurfaceFrame>*>(JSObjectGetPrivate(object)));
    };
    made.frame = JSClassCreate(&frame);
    return made;
  }();
  return classes;
}

// Returns the slot rather than the frame so that surfaceRelease can empty it. The class check must
// come before the cast, since objects of other classes hold other private data.
std::shared_ptr<SurfaceFrame>* frameSlotOf(JSContextRef ctx, JSValueRef value) {
  JSObjectRef object = asObject(ctx, value);
  if (!object || !JSValueIsObjectOfClass(ctx, object, surfaceClasses().frame)) return nullptr;
  return static_cast<std::shared_ptr<SurfaceFrame>*>(JSObjectGetPrivate(object));
}

SurfacePool* poolOf(JSContextRef ctx, JSValueRef value) {
  JSObjectRef object = asObject(ctx, value);
  if (!object || !JSValueIsObjectOfClass(ctx, object, surfaceClasses().pool)) return nullptr;
  return static_cast<SurfacePool*>(JSObjectGetPrivate(object));
}

// Ownership of the heap slot passes to the script object, whose finalizer deletes it.
JSObjectRef makeFrameObject(JSContextRef ctx, std::shared_ptr<SurfaceFrame> frame) {
  return JSObjectMake(ctx, surfaceClasses().frame,
                      std::make_unique<std::shared_ptr<SurfaceFrame>>(std::move(frame)).release());
}

// A Uint8Array over `bytes` that frees them when it is collected.
JSObjectRef adoptBytes(JSContextRef ctx, std::unique_ptr<uint8_t[]> bytes, size_t length, JSValueRef* exception) {
  // From here on the deallocator passed to the array is what frees the memory.
  uint8_t* data = bytes.release();
  return JSObjectMakeTypedArrayWithBytesNoCopy(
      ctx, kJSTypedArrayTypeUint8Array, data, length,
      [](void* memory, void*) { std::unique_ptr<uint8_t[]> owned(static_cast<uint8_t*>(memory)); }, nullptr, exception);
}

// Uses the steady clock, so a change of the wall clock does not shift the times given to the share
// table.
double mediaSeconds() {
  return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

// Zero stands for a format no canvas can have, which canvasSurfaceTexture turns into an exception.
// The sRGB variants end up there too.
uint32_t pixelFormatOf(uint32_t textureFormat) {
  switch (textureFormat) {
    case WGPUTextureFormat_RGBA8Unorm: return gpu::kPixelFormatRGBA;
    case WGPUTextureFormat_BGRA8Unorm: return gpu::kPixelFormatBGRA;
    case WGPUTextureFormat_RGBA16Float: return gpu::kPixelFormatRGBAHalf;
    default: return 0;
  }
}

// Gives each function below the signature JavaScriptCore calls. The function and receiver are left
// unnamed because these functions work from their arguments alone.
#define TARVO_SURFACE_FUNCTION(name)                                                                      \
  JSValueRef name(JSContextRef ctx, JSObjectRef, JSObjectRef, size_t count, const JSValueRef arguments[], \
                  JSValueRef* exception)

// The pool starts without a device, so the first canvasSurfaceTexture call finds a mismatch and
// fills in the fields.
TARVO_SURFACE_FUNCTION(canvasSurfacePool) {
  return JSObjectMake(ctx, surfaceClasses().pool, std::make_unique<SurfacePool>().release());
}

// Takes device, width, height, format and usage, with the pool last. It finds or makes an idle
// surface, creates a new Dawn texture to go with it and ties the two together in a DrawingBuffer.
// Only the surfaces are reused between frames.
TARVO_SURFACE_FUNCTION(canvasSurfaceTexture) {
  // The pool is read from the end of the list. A call without arguments reads as undefined and
  // fails the check below.
  SurfacePool* pool = poolOf(ctx, count ? arguments[count - 1] : JSValueMakeUndefined(ctx));
  if (!pool) return throwScriptError(ctx, exception, "canvasSurfaceTexture: no surface pool");
  GpuObject* device = gpuObjectOf(ctx, argumentAt(ctx, count, arguments, 0));
  if (!device || device->kind != GpuKind::device)
    return throwScriptError(ctx, exception, "canvasSurfaceTexture: no device");
  const uint32_t width = readUint32(ctx, argumentAt(ctx, count, arguments, 1));
  const uint32_t height = readUint32(ctx, argumentAt(ctx, count, arguments, 2));
  auto format = webGpuEnumTables().textureFormat.value(scriptString(ctx, argumentAt(ctx, count, arguments, 3)));
  // An unknown format name and a known one that is not a canvas format both give 0 and so share
  // one exception.
  const uint32_t pixelFormat = format ? pixelFormatOf(*format) : 0;
  if (!pixelFormat)
    return throwScriptError(ctx, exception, "canvasSurfaceTexture: a canvas is bgra8unorm, rgba8unorm or rgba16float");
  const uint64_t usage = readUint64(ctx, argumentAt(ctx, count, arguments, 4));

  // One difference is enough to discard every entry: going from 800 by 600 to 1024 by 600 leaves
  // no surface that fits.
  if (pool->device.get() != device->device.get() || pool->width != width || pool->height != height ||
      pool->format != *format) {
    pool->entries.clear();  // surfaces still drawn or in frames live on through their holders
    pool->device = device->device;
    pool->width = width;
    pool->height = height;
    pool->format = *format;
  }
  std::shared_ptr<gpu::SharedSurface> surface;
  // The first idle surface wins. When all are in use the pool grows by one rather than wait.
  for (const auto& entry : pool->entries) {
    if (!entry->isInUse()) {
      surface = entry;
      break;
    }
  }
  if (!surface) {
    // The last argument is the bytes per pixel: four 16-bit channels make 8, four 8-bit channels
    // make 4.
    surface = gpu::SharedSurface::create(width, height, pixelFormat, pixelFormat == gpu::kPixelFormatRGBAHalf ? 8 : 4);
    if (!surface) return throwScriptError(ctx, exception, "canvasSurfaceTexture: the IOSurface could not be allocated");
    pool->entries.push_back(surface);
  }
  WGPUTextureDescriptor descriptor = WGPU_TEXTURE_DESCRIPTOR_INIT;
  // The frame's rows are copied out of the texture, whatever the script asked for.
  descriptor.usage = usage | WGPUTextureUsage_CopySrc;
  descriptor.size = {width, height, 1};
  descriptor.format = static_cast<WGPUTextureFormat>(*format);
  TextureHandle texture = TextureHandle::adopt(wgpuDeviceCreateTexture(device->device.get(), &descriptor));
  if (!texture)
    return throwScriptError(ctx, exception, "canvasSurfaceTexture: the canvas surface could not be drawn into");

  auto record = std::make_unique<GpuObject>(GpuKind::texture);
  // Copied here because the handle is moved into the DrawingBuffer below; both need it.
  record->texture = texture;
  record->width = width;
  record->height = height;
  record->format = *format;
  // The usage the script asked for, so the CopySrc bit added for Dawn does not show in the
  // attribute.
  record->usage = usage;
  // This pointer is what marks a texture as a canvas surface texture. canvasSurfaceFrame takes it
  // and destroyTexture drops it.
  record->drawingBuffer = std::make_shared<DrawingBuffer>(device->device, std::move(texture), surface);
  JSObjectRef object = wrapGpuObject(ctx, std::move(record));

  // Trims only above four entries. With five, of which two are in use, one was just picked and two
  // are idle, the idle two go and three stay. The picked surface is named explicitly, so keeping
  // it does not depend on isInUse.
  if (pool->entries.size() > kPoolTrimSize)
    std::erase_if(pool->entries, [&](const auto& entry) { return entry != surface && !entry->isInUse(); });
  return object;
}

// Ends the drawing into a canvas texture and returns a frame object that holds the surface, its
// fences and the opaque flag.
TARVO_SURFACE_FUNCTION(canvasSurfaceFrame) {
  GpuObject* texture = gpuObjectOf(ctx, argumentAt(ctx, count, arguments, 0));
  if (!texture || !texture->drawingBuffer)
    return throwScriptError(ctx, exception, "canvasSurfaceFrame: not a canvas surface texture");
  // Moving the pointer out means a drawing can be handed on only once. A second call for the same
  // texture throws, even if the first one failed below.
  std::shared_ptr<DrawingBuffer> drawing = std::move(texture->drawingBuffer);
  std::vector<SurfaceFence> fences;
  if (!endDrawingAccess(*drawing, &fences))
    return throwScriptError(ctx, exception, "canvasSurfaceFrame: the canvas frame could not be handed on");
  // Only recorded with the frame; no pixel changes here. surfacePixels applies it when it copies
  // the rows.
  const bool opaque = readBool(ctx, argumentAt(ctx, count, arguments, 1));
  return makeFrameObject(ctx, std::make_shared<SurfaceFrame>(drawing->surface, std::move(fences), opaque));
}

// Puts the frame in the share table and returns its id as a number for surfaceAdopt. The object
// passed in keeps its own share of the frame.
TARVO_SURFACE_FUNCTION(surfaceShare) {
  auto frame = surfaceFrameOf(ctx, argumentAt(ctx, count, arguments, 0));
  if (!frame) return throwScriptError(ctx, exception, "surfaceShare: the bitmap was closed");
  return JSValueMakeNumber(ctx, double(surfaceShareTable().share(std::move(frame), mediaSeconds())));
}

// Turns an id from surfaceShare back into a frame and wraps it in a new object for the calling
// realm. An id the table no longer answers for throws.
TARVO_SURFACE_FUNCTION(surfaceAdopt) {
  auto frame = surfaceShareTable().adopt(readUint64(ctx, argumentAt(ctx, count, arguments, 0)));
  if (!frame) return throwScriptError(ctx, exception, "surfaceAdopt: the canvas frame expired before it arrived");
  return makeFrameObject(ctx, std::move(frame));
}

TARVO_SURFACE_FUNCTION(surfaceRelease) {
  // Empties this object's slot only. Later calls with the object report a closed bitmap, while
  // releasing it again, or passing something that is not a frame, does nothing.
  if (auto* slot = frameSlotOf(ctx, argumentAt(ctx, count, arguments, 0))) slot->reset();
  return JSValueMakeUndefined(ctx);
}

// Copies a frame into tightly packed RGBA bytes. It must wait for the fences first, or the rows
// could be read before the GPU has written them.
TARVO_SURFACE_FUNCTION(surfacePixels) {
  auto frame = surfaceFrameOf(ctx, argumentAt(ctx, count, arguments, 0));
  if (!frame) return throwScriptError(ctx, exception, "surfacePixels: the bitmap was closed");
  // A lost device never finishes its work; the realm thread waits only so long.
  if (!waitForSurfaceFences(frame->fences, kGpuWaitLimit))
    return throwScriptError(ctx, exception, "surfacePixels: the frame's gpu work never finished");
  const gpu::SharedSurface& surface = *frame->surface;
  const bool bgra = surface.pixelFormat() == gpu::kPixelFormatBGRA;
  if (!bgra && surface.pixelFormat() != gpu::kPixelFormatRGBA)
    return throwScriptError(
        ctx, exception, "surfacePixels: the rows of an rgba16float canvas are not available in the native host yet");
  // The result has no padding between rows, but the surface may have some, so each side steps by
  // its own row length. At width 100 a target row is 400 bytes; if the surface used 448, row 2
  // would be read at 896 and written at 800. Widening to size_t first keeps the products out of
  // 32-bit arithmetic.
  const size_t rowBytes = size_t(surface.width()) * 4, length = rowBytes * surface.height();
  auto bytes = std::make_unique<uint8_t[]>(length);
  for (uint32_t y = 0; y < surface.height(); ++y) {
    const uint8_t* source = surface.data() + y * surface.bytesPerRow();
    uint8_t* target = bytes.get() + y * rowBytes;
    std::memcpy(target, source, rowBytes);
    for (size_t x = 0; x < rowBytes; x += 4) {
      // Exchanges blue and red: the bytes 10, 20, 30, 255 become 30, 20, 10, 255.
      if (bgra) std::swap(target[x], target[x + 2]);
      // The stored alpha of an opaque canvas is not to show, so it is overwritten in the copy; the
      // surface itself stays as it was.
      if (frame->opaque) target[x + 3] = 255;
    }
  }
  return adoptBytes(ctx, std::move(bytes), length, exception);
}

// The map of a readback: shared with Dawn, so a wait that gives up leaves nothing dangling.
struct ReadbackState {
  // The initial -1 is none of Dawn's statuses, so a callback that has not run cannot pass for
  // success.
  std::atomic<int> status{-1};
};

// Reads a texture back synchronously: copies it into a buffer, maps that, waits, and calls the
// script callback with a Uint8Array before returning. The callback is the argument at index 3.
TARVO_SURFACE_FUNCTION(readTexture) {
  const auto failed = [&] {
    return throwScriptError(ctx, exception, "transferToImageBitmap: the canvas readback failed");
  };
  GpuObject* device = gpuObjectOf(ctx, argumentAt(ctx, count, arguments, 0));
  GpuObject* texture = gpuObjectOf(ctx, argumentAt(ctx, count, arguments, 1));
  JSObjectRef callback = asObject(ctx, argumentAt(ctx, count, arguments, 3));
  if (!device || !device->device || !texture || !texture->texture || !callback || !JSObjectIsFunction(ctx, callback))
    return throwScriptError(ctx, exception, "readTexture: needs a GPUDevice, a GPUTexture and a callback");
  const uint32_t width = texture->width, height = texture->height;
  // WebGPU wants the rows of a texture-to-buffer copy to start at multiples of 256 bytes. At four
  // bytes a texel, width 100 needs 400 bytes and is rounded up to 512, while width 64 needs
  // exactly 256 and stays there.
  const uint64_t bytesPerRow = (uint64_t(width) * 4 + 255) / 256 * 256;
  const uint64_t size = bytesPerRow * height;
  WGPUBufferDescriptor descriptor = WGPU_BUFFER_DESCRIPTOR_INIT;
  descriptor.usage = WGPUBufferUsage_MapRead | WGPUBufferUsage_CopyDst;
  descriptor.size = size;
  BufferHandle buffer = BufferHandle::adopt(wgpuDeviceCreateBuffer(device->device.get(), &descriptor));
  QueueHandle queue = QueueHandle::adopt(wgpuDeviceGetQueue(device->device.get()));
  // A texture with a zero side gives size 0 and fails here, before anything is encoded.
  if (!buffer || !queue || !size) return failed();
  CommandEncoderHandle encoder =
      CommandEncoderHandle::adopt(wgpuDeviceCreateCommandEncoder(device->device.get(), nullptr));
  WGPUTexelCopyTextureInfo source = WGPU_TEXEL_COPY_TEXTURE_INFO_INIT;
  source.texture = texture->texture.get();
  WGPUTexelCopyBufferInfo destination = WGPU_TEXEL_COPY_BUFFER_INFO_INIT;
  destination.buffer = buffer.get();
  destination.layout.bytesPerRow = uint32_t(bytesPerRow);
  destination.layout.rowsPerImage = height;
  const WGPUExtent3D extent{width, height, 1};
  wgpuCommandEncoderCopyTextureToBuffer(encoder.get(), &source, &destination, &extent);
  CommandBufferHandle commands = CommandBufferHandle::adopt(wgpuCommandEncoderFinish(encoder.get(), nullptr));
  WGPUCommandBuffer submitted = commands.get();
  wgpuQueueSubmit(queue.get(), 1, &submitted);

  auto state = std::make_shared<ReadbackState>();
  WGPUBufferMapCallbackInfo info = WGPU_BUFFER_MAP_CALLBACK_INFO_INIT;
  // In this mode the callback runs only inside a wait on the future, so the wait below is what
  // delivers the status.
  info.mode = WGPUCallbackMode_WaitAnyOnly;
  // The callback gets a share of the state in a heap cell of its own and deletes the cell when it
  // runs.
  info.userdata1 = std::make_unique<std::shared_ptr<ReadbackState>>(state).release();
  info.callback = [](WGPUMapAsyncStatus status, WGPUStringView, void* userdata, void*) {
    std::unique_ptr<std::shared_ptr<ReadbackState>> cell(static_cast<std::shared_ptr<ReadbackState>*>(userdata));
    (*cell)->status.store(int(status));
  };
  const WGPUFuture future = wgpuBufferMapAsync(buffer.get(), WGPUMapMode_Read, 0, size, info);
  // Both checks are needed: the wait can run out of time, and a wait that ends in time can still
  // report a failed map.
  if (!waitForGpu(webGpuThreadState().instance.get(), future) || state->status.load() != WGPUMapAsyncStatus_Success) {
    // Destroying the buffer also cancels a map that is still pending.
    wgpuBufferDestroy(buffer.get());
    return failed();
  }
  auto* mapped = static_cast<const uint8_t*>(wgpuBufferGetConstMappedRange(buffer.get(), 0, size));
  if (!mapped) {
    wgpuBufferDestroy(buffer.get());
    return failed();
  }
  // The padding is dropped while copying: at width 100, row 1 is read at byte 512 and written at
  // byte 400. Unlike surfacePixels, this keeps the channel order of the texture.
  const size_t rowBytes = size_t(width) * 4, length = rowBytes * height;
  auto bytes = std::make_unique<uint8_t[]>(length);
  for (uint32_t y = 0; y < height; ++y) std::memcpy(bytes.get() + y * rowBytes, mapped + y * bytesPerRow, rowBytes);
  // The mapped pointer is invalid after this, so the rows must have been copied out by now.
  wgpuBufferUnmap(buffer.get());
  wgpuBufferDestroy(buffer.get());
  JSValueRef array = adoptBytes(ctx, std::move(bytes), length, exception);
  // adoptBytes has already been given the exception slot, so a failure to make the array is
  // reported through it.
  if (!array) return JSValueMakeUndefined(ctx);
  // An exception thrown by the callback goes through the same slot to the caller of readTexture.
  JSObjectCallAsFunction(ctx, callback, nullptr, 1, &array, exception);
  return JSValueMakeUndefined(ctx);
}

#undef TARVO_SURFACE_FUNCTION

// The one string serves as property name and as the function's own name. JavaScriptCore keeps what
// it needs of it, so it is released here.
void addFunction(JSContextRef ctx, JSObjectRef native, const char* name, JSObjectCallAsFunctionCallback callback) {
  JSStringRef text = JSStringCreateWithUTF8CString(name);
  JSObjectSetProperty(ctx, native, text, JSObjectMakeFunctionWithCallback(ctx, text, callback),
                      kJSPropertyAttributeNone, nullptr);
  JSStringRelease(text);
}

}  // namespace

// Returns a share of its own, so the frame stays valid for the caller even if the object is
// released meanwhile. Null means either not a frame object or one already released.
std::shared_ptr<SurfaceFrame> surfaceFrameOf(JSContextRef ctx, JSValueRef value) {
  auto* slot = frameSlotOf(ctx, value);
  return slot ? *slot : nullptr;
}

void installCanvasSurfaces(JSGlobalContextRef context, JSObjectRef native) {
  setMember(context, native, "canvasFrames", makeScriptString(context, "surface"));
  addFunction(context, native, "canvasSurfacePool", canvasSurfacePool);
  addFunction(context, native, "canvasSurfaceTexture", canvasSurfaceTexture);
  addFunction(context, native, "canvasSurfaceFrame", canvasSurfaceFrame);
  addFunction(context, native, "surfaceShare", surfaceShare);
  addFunction(context, native, "surfaceAdopt", surfaceAdopt);
  addFunction(context, native, "surfaceRelease", surfaceRelease);
  addFunction(context, native, "surfacePixels", surfacePixels);
}

// Kept apart from installCanvasSurfaces, so a realm can be given the readback without the surface
// functions.
void installReadTexture(JSContextRef context, JSObjectRef native) {
  addFunction(context, native, "readTexture", readTexture);
}

}  // namespace tarvo::webgpu
