// The gfx_* entries: each checks its handles and memory spans, calls the instance's
// RasterDevice and, on a fault of the module (a stale or foreign handle, a span outside
// memory, a malformed command buffer), traps with a message naming the import.
#include "entry_memory.h"
#include "gfx_provider.h"

#include <cstdio>
#include <string>

#include "aot/host/js_error.h"
#include "aot/host/trap_guard.h"
#include "raster/module_memory.h"

namespace tarvo::render::raster {

// Defined in gfx_provider.cpp, so it has to stay outside the unnamed namespace below: declared in
// there it would name a different function with no definition.
WrappedBuffer findSurfaceBuffer(JSGlobalContextRef realm, uint32_t key);

namespace {

using tarvo::raster::PixelFormat;
using u32 = uint32_t;

// Ends the module call: the binding's failure goes to standard error and becomes the
// trap's message. Called with no C++ object alive between it and the guard, since the
// unwind skips destructors.
[[noreturn]] void trap(GfxBinding& binding) {
  std::fprintf(stderr, "[gfx] %s\n", binding.failure.c_str());
  // The message is copied into the error here, and the temporary strings are gone when this
  // statement ends, before the throw that skips destructors.
  JSValueRef error = tarvo_aot::makeJsError(binding.realm, "Error", "wasm trap: " + binding.failure);
  if (error == nullptr) error = JSValueMakeUndefined(binding.realm);
  // runEntry takes any non-empty failure as a reason to trap, so text left here would make the
  // instance's next successful entry trap too.
  binding.failure.clear();
  // Keeps the error from being collected while only native code refers to it.
  JSValueProtect(binding.realm, error);
  tarvo_aot::throwIntoWasm(binding.realm, error);
}

// Runs body(binding, failure) and traps when it left a failure; body's locals are gone by
// then.
std::string handleText(u32 handle) {
  char text[16];
  // Two characters of prefix, eight digits and the terminator take 11 of the 16 bytes; handle 26
  // reads 0x0000001a.
  std::snprintf(text, sizeof text, "0x%08x", handle);
  return text;
}

bool pixelFormat(u32 colorType, PixelFormat* format) {
  // The module's ColorType order.
  static constexpr PixelFormat kFormats[] = {PixelFormat::kRGBA8888, PixelFormat::kBGRA8888, PixelFormat::kA8,
                                             PixelFormat::kF16};
  // Types 0 to 3 index the table; 4 and up return false and leave *format unset, so callers must
  // not read it after a refusal.
  if (colorType >= std::size(kFormats)) return false;
  *format = kFormats[colorType];
  return true;
}

// A new surface takes the property set the module selected when it asked for it: the text-mask
// set when textMask is not 0, else the default set.
u32 withPropertySet(GfxBinding& binding, u32 surface, u32 textMask) {
  // When the lookup finds no surface the handle is passed back unchanged, so the 0 of a refused
  // creation or wrap still reaches the module as 0.
  if (tarvo::raster::Surface* s = binding.device.surface(surface)) {
    s->setProperties(tarvo::raster::selectPropertySet(textMask != 0));
  }
  return surface;
}

u32 surfaceCreate(void* b, u32 width, u32 height, u32 colorType, u32 textMask) {
  return runEntry(b, [&](GfxBinding& binding, std::string& failure) -> u32 {
    PixelFormat format;
    if (!pixelFormat(colorType, &format)) {
      failure = "gfx_surface_create: unknown colour type " + std::to_string(colorType);
      return 0;
    }
    return withPropertySet(binding, binding.device.createSurface(int32_t(width), int32_t(height), format), textMask);
  });
}

u32 surfaceWrap(void* b, u32 key, u32 width, u32 height, u32 textMask) {
  return runEntry(b, [&](GfxBinding& binding, std::string&) -> u32 {
    WrappedBuffer buffer = findSurfaceBuffer(binding.realm, key);
    // A missing buffer or one of another size answers 0 instead of trapping. The sizes must match
    // exactly, since the surface is made over the buffer's own pixels and row bytes.
    if (buffer.pixels == nullptr || buffer.width != int32_t(width) || buffer.height != int32_t(height)) return 0;
    u32 handle =
        binding.device.wrapSurface(buffer.pixels, buffer.width, buffer.height, buffer.rowBytes, PixelFormat::kBGRA8888);
    // The device was given only a raw pointer, so this entry is what keeps the pixels alive until
    // release erases it. On a refused wrap nothing is stored and the buffer is let go on return.
    if (handle != 0) binding.wrapped[handle] = std::move(buffer.keepAlive);
    return withPropertySet(binding, handle, textMask);
  });
}

u32 execute(void* b, u32 surface, u32 commands, u32 size) {
  return runEntry(b, [&](GfxBinding& binding, std::string& failure) -> u32 {
    tarvo::raster::ModuleSpan buffer = span(binding, commands, size);
    if (!buffer) {
      failure = "gfx_execute: command buffer " + std::to_string(commands) + "+" + std::to_string(size) +
                " lies outside module memory";
      return 0;
    }
    if (binding.device.surface(surface) == nullptr) {
      failure = "gfx_execute: stale or foreign surface handle " + handleText(surface);
      return 0;
    }
    // Comes before execute, so a texture surface counts as drawn even when its commands fail
    // partway. Handles that are not in gpu.surfaces are left alone.
    markGpuSurfaceDrawn(binding, surface);
    std::string error;
    if (!binding.device.execute(surface, buffer.data, buffer.size, &error)) {
      // Copied into the binding's own string because error is destroyed when the body returns,
      // before runEntry traps.
      failure = "gfx_execute: " + error;
      return 0;
    }
    return 1;
  });
}

u32 snapshot(void* b, u32 surface, u32 x, u32 y, u32 width, u32 height) {
  return runEntry(b, [&](GfxBinding& binding, std::string& failure) -> u32 {
    if (binding.device.surface(surface) == nullptr) {
      failure = "gfx_snapshot: stale or foreign surface handle " + handleText(surface);
      return 0;
    }
    // The module passes signed numbers in unsigned arguments: an x of 0xFFFFFFFF becomes -1 here.
    return binding.device.snapshot(
        surface, gfx::IRect::makeXYWH(int32_t(x), int32_t(y), int32_t(width), int32_t(height)), nullptr);
  });
}

u32 readPixels(void* b, u32 surface, u32 x, u32 y, u32 width, u32 height, u32 colorType, u32 dst, u32 rowBytes) {
  return runEntry(b, [&](GfxBinding& binding, std::string& failure) -> u32 {
    PixelFormat format;
    if (!pixelFormat(colorType, &format)) {
      failure = "gfx_read_pixels: unknown colour type " + std::to_string(colorType);
      return 0;
    }
    if (binding.device.surface(surface) == nullptr) {
      failure = "gfx_read_pixels: stale or foreign surface handle " + handleText(surface);
      return 0;
    }
    const int32_t w = int32_t(width), h = int32_t(height);
    // An empty or negative size answers 0 without a trap. It also has to be ruled out before the
    // size arithmetic below, which relies on h - 1 not being negative.
    if (w <= 0 || h <= 0) return 0;
    // Computed in 64 bits, because a width near the int32 limit times the pixel size would wrap in
    // 32 bits and pass the row check.
    const uint64_t rowLength = uint64_t(w) * tarvo::raster::bytesPerPixel(format);
    if (rowBytes < rowLength) {
      failure =
          "gfx_read_pixels: row bytes " + std::to_string(rowBytes) + " below a row of " + std::to_string(rowLength);
      return 0;
    }
    // The last row needs only its pixels, not its padding: 3 rows of 400 bytes with 512 row bytes
    // need 512 * 2 + 400 = 1424 bytes, not 1536. The sum stays in 64 bits so that span can refuse
    // a length above UINT32_MAX.
    tarvo::raster::ModuleSpan out = span(binding, dst, uint64_t(rowBytes) * (h - 1) + rowLength);
    if (!out) {
      failure = "gfx_read_pixels: destination " + std::to_string(dst) + " lies outside module memory";
      return 0;
    }
    return binding.device.readPixels(surface, gfx::IRect::makeXYWH(int32_t(x), int32_t(y), w, h), format, out.data,
                                     rowBytes, nullptr)
               ? 1
               : 0;
  });
}

u32 imageFromPixels(void* b, u32 width, u32 height, u32 pixels, u32 rowBytes) {
  return runEntry(b, [&](GfxBinding& binding, std::string& failure) -> u32 {
    const int32_t w = int32_t(width), h = int32_t(height);
    if (w <= 0 || h <= 0) return 0;
    // The pixels are RGBA at 4 bytes each, so a width of 100 needs row bytes of at least 400.
    if (rowBytes < uint64_t(w) * 4) {
      failure = "gfx_image_from_pixels: row bytes " + std::to_string(rowBytes) + " below a row of " +
                std::to_string(uint64_t(w) * 4);
      return 0;
    }
    // Sized as in readPixels, with the last row's padding left out, so an image may end right at
    // the end of module memory.
    tarvo::raster::ModuleSpan in = span(binding, pixels, uint64_t(rowBytes) * (h - 1) + uint64_t(w) * 4);
    if (!in) {
      failure = "gfx_image_from_pixels: pixels " + std::to_string(pixels) + " lie outside module memory";
      return 0;
    }
    return binding.device.createImage(w, h, PixelFormat::kRGBA8888, in.data, rowBytes, true);
  });
}

void release(void* b, u32 handle) {
  runEntry(b, [&](GfxBinding& binding, std::string& failure) -> u32 {
    if (!binding.device.release(handle, nullptr)) {
      failure = "gfx_release: stale or foreign handle " + handleText(handle);
      return 0;
    }
    // Only after the device has released the surface, which points into this buffer. For a texture
    // surface the entry is a strong reference, while gpu.surfaces holds just a weak one. Handles
    // that were never wrapped have no entry, and the erase does nothing.
    binding.wrapped.erase(handle);
    return 0;
  });
}

void glyphCacheLimit(void* b, u32 bytes) {
  runEntry(b, [&](GfxBinding& binding, std::string&) -> u32 {
    binding.device.executor().setGlyphCacheLimit(bytes);
    return 0;
  });
}

}  // namespace

void trapFailure(GfxBinding& binding) { trap(binding); }

const std::vector<tarvo_aot::NativeImportEntry>& gfxImportEntries() {
  // In a signature the letters before the colon are the arguments after the binding pointer, and
  // the one after it is the result: execute takes three and returns one, "iii:i", while release
  // returns nothing, "i:". entryFunction casts the type away, so the compiler will not notice a
  // mismatch; change the function and its signature together.
  static const std::vector<tarvo_aot::NativeImportEntry> entries = {
      {"gfx_surface_create", "iiii:i", entryFunction(&surfaceCreate)},
      {"gfx_surface_wrap", "iiii:i", entryFunction(&surfaceWrap)},
      {"gfx_execute", "iii:i", entryFunction(&execute)},
      {"gfx_snapshot", "iiiii:i", entryFunction(&snapshot)},
      {"gfx_read_pixels", "iiiiiiii:i", entryFunction(&readPixels)},
      {"gfx_image_from_pixels", "iiii:i", entryFunction(&imageFromPixels)},
      {"gfx_release", "i:", entryFunction(&release)},
      {"gfx_glyph_cache_limit", "i:", entryFunction(&glyphCacheLimit)},
  };
  return entries;
}

}  // namespace tarvo::render::raster
