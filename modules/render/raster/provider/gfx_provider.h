// The native side of the rendering module's drawing imports ("gfx_*"): one binding per
// module instance, holding that instance's memory and its own RasterDevice.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <unordered_map>

#include "aot/host/native_imports.h"
#include "animation_objects.h"
#include "codec_objects.h"
#include "gpu_objects.h"
#include "paragraph_objects.h"
#include "typeface_objects.h"
#include "raster/raster_device.h"

namespace tarvo::render::raster {

// A realm surface buffer (premultiplied BGRA) lent to a wrapped surface; keepAlive holds
// the buffer for as long as the surface exists.
struct WrappedBuffer {
  uint8_t* pixels = nullptr;
  int width = 0, height = 0;
  size_t rowBytes = 0;
  std::shared_ptr<void> keepAlive;
};

// Finds the surface buffer a realm names by key; an empty result when it has none.
using SurfaceBufferSource = std::function<WrappedBuffer(JSGlobalContextRef realm, uint32_t bufferKey)>;

// What one instance's gfx_* entries work on.
struct GfxBinding {
  explicit GfxBinding(JSGlobalContextRef realm);
  JSGlobalContextRef realm;
  wasm_rt_memory_t* memory = nullptr;
  // Font collections and paragraphs of the paragraph entries. Before the device: the device's
  // glyph cache holds typefaces whose faces belong to these collections' FreeType libraries,
  // so the device must go first.
  ParagraphObjects paragraphs;
  // Typefaces of the typeface entries; before the device for the same reason.
  TypefaceObjects typefaces;
  tarvo::raster::RasterDevice device;
  // Buffers lent to wrapped surfaces, by surface handle.
  std::unordered_map<uint32_t, std::shared_ptr<void>> wrapped;
  // Decoded pixels, encoded bytes and image sources of the codec entries.
  CodecObjects codecs;
  // Lottie animations of the gfx_lottie_* entries.
  AnimationObjects animations;
  // GPU device contexts, texture images and texture surfaces of the gfx_gpu_* entries.
  GpuObjects gpu;
  // The WebGPU bridge's binding of this instance, when the bridge serves it (see
  // WebGpuForwarding); released with the binding.
  void* webgpu = nullptr;
  // Set by an entry that must trap; the trap carries it as its message.
  std::string failure;
};

// Registers the provider and its entries with the module host once; later calls do nothing.
void registerGfxProvider();

// Installs how realms' surface buffers are found for gfx_surface_wrap (none by default:
// wrapping then fails with 0).
void setSurfaceBufferSource(SurfaceBufferSource source);

// The provider's entries, as registered.
const std::vector<tarvo_aot::NativeImportEntry>& gfxImportEntries();
// The codec entries, registered with them.
const std::vector<tarvo_aot::NativeImportEntry>& codecImportEntries();
// The paragraph entries, registered with them.
const std::vector<tarvo_aot::NativeImportEntry>& paragraphImportEntries();

// The typeface entries, registered with them.
const std::vector<tarvo_aot::NativeImportEntry>& typefaceImportEntries();

// The Lottie animation entries, registered with them.
const std::vector<tarvo_aot::NativeImportEntry>& animationImportEntries();

// The GPU device context entries, registered with them.
const std::vector<tarvo_aot::NativeImportEntry>& gpuImportEntries();
// The WebGPU imports forwarded to the bridge, under "gfx" + the bridge's host names.
const std::vector<tarvo_aot::NativeImportEntry>& webGpuForwardEntries();
// Marks a raster surface over a texture surface as drawn, so the next submission writes it.
void markGpuSurfaceDrawn(GfxBinding& binding, uint32_t surface);

// What the module instances of one realm hold natively: a check that scripts' deletes and
// teardowns let go of everything reads it before and after.
struct NativeObjectCensus {
  size_t gpuContexts = 0, gpuImages = 0, gpuSurfaces = 0;
  // References to Dawn objects held by the device contexts and the images and surfaces they made.
  int64_t dawnReferences = 0;
  size_t animations = 0;
};
NativeObjectCensus nativeObjectCensus(JSGlobalContextRef realm);

// Whether the devices of one realm's module instances keep program colours, filtered layers and
// retained coverage for later frames (on unless set; see FrameExecutor::setKeepsDrawResults):
// benches that time a repaint without any result kept from the frame before turn it off.
// Answers how many devices it set.
int setKeepsDrawResults(JSGlobalContextRef realm, bool keep);

// Ends the module call with the binding's failure as the trap's message. Call it with no C++
// object alive between it and the entry, since the unwind skips destructors.
[[noreturn]] void trapFailure(GfxBinding& binding);

// Runs an entry's body on the instance's binding: a failure the body sets ends the module call
// with it as the trap's message, after the body's own objects are gone.
template <class Body>
uint32_t runEntry(void* binding, Body&& body) {
  GfxBinding& b = *static_cast<GfxBinding*>(binding);
  const uint32_t result = body(b, b.failure);
  if (!b.failure.empty()) trapFailure(b);
  return result;
}

// An entry function as the module host's import table holds it.
template <class F>
wasm_rt_function_ptr_t entryFunction(F* function) {
  return reinterpret_cast<wasm_rt_function_ptr_t>(function);
}

}  // namespace tarvo::render::raster
