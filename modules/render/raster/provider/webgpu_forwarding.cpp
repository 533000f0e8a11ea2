// The rendering module's WebGPU imports, forwarded to the WebGPU bridge. The bridge's entries
// take the bridge's binding first; these take this provider's and swap it for the bridge's
// binding of the same instance.
#include <array>
#include <cstdio>
#include <mutex>
#include <string>
#include <utility>

#include "gfx_provider.h"

namespace tarvo::render::raster {

namespace {

using u32 = uint32_t;

// The bridge's host names the module uses, with their signatures.
struct Forwarded {
  const char* bridgeName;
  const char* signature;
};
constexpr std::array<Forwarded, 11> kForwarded = {{
    {"_emscripten_webgpu_import_device", "i:i"},
    {"_emscripten_webgpu_import_queue", "i:i"},
    {"_emscripten_webgpu_import_texture", "i:i"},
    {"_emscripten_webgpu_import_texture_view", "i:i"},
    {"_emscripten_webgpu_export_device", "i:i"},
    {"_emscripten_webgpu_export_queue", "i:i"},
    {"_emscripten_webgpu_release_js_handle", "i:"},
    {"_wgpuDeviceRelease", "i:"},
    {"_wgpuQueueRelease", "i:"},
    {"_wgpuTextureRelease", "i:"},
    {"_wgpuTextureViewRelease", "i:"},
}};

struct ForwardingSlot {
  std::mutex mutex;
  WebGpuForwarding forwarding;
};
ForwardingSlot& forwardingSlot() {
  static ForwardingSlot slot;
  return slot;
}

const tarvo_aot::NativeImportEntry* bridgeEntry(const Forwarded& forwarded) {
  WebGpuForwarding bridge = webGpuForwarding();
  const tarvo_aot::NativeImportEntry* entry = bridge.entry ? bridge.entry(forwarded.bridgeName) : nullptr;
  return entry != nullptr && entry->signature == forwarded.signature ? entry : nullptr;
}

// The bridge's function for entry I and the bridge binding to call it with; traps the module
// call when the bridge does not serve this instance. No object with a destructor is alive at
// the trap.
template <size_t I>
std::pair<wasm_rt_function_ptr_t, void*> target(GfxBinding& binding) {
  const tarvo_aot::NativeImportEntry* entry = binding.webgpu ? bridgeEntry(kForwarded[I]) : nullptr;
  if (entry == nullptr) {
    binding.failure = std::string("gfx") + kForwarded[I].bridgeName +
                      ": the WebGPU bridge does not serve this instance (no WebGPU in the realm, or the module "
                      "lacks the exports the bridge calls)";
    trapFailure(binding);
  }
  return {entry->function, binding.webgpu};
}

template <size_t I>
u32 forwardWithResult(void* b, u32 argument) {
  auto [function, bridge] = target<I>(*static_cast<GfxBinding*>(b));
  return reinterpret_cast<u32 (*)(void*, u32)>(function)(bridge, argument);
}

template <size_t I>
void forwardWithoutResult(void* b, u32 argument) {
  auto [function, bridge] = target<I>(*static_cast<GfxBinding*>(b));
  reinterpret_cast<void (*)(void*, u32)>(function)(bridge, argument);
}

template <size_t... I>
std::vector<tarvo_aot::NativeImportEntry> makeEntries(std::index_sequence<I...>) {
  std::vector<tarvo_aot::NativeImportEntry> entries;
  auto add = [&](size_t index, wasm_rt_function_ptr_t withResult, wasm_rt_function_ptr_t withoutResult) {
    const Forwarded& f = kForwarded[index];
    const bool returns = std::string(f.signature) == "i:i";
    entries.push_back({std::string("gfx") + f.bridgeName, f.signature, returns ? withResult : withoutResult});
  };
  (add(I, reinterpret_cast<wasm_rt_function_ptr_t>(&forwardWithResult<I>),
       reinterpret_cast<wasm_rt_function_ptr_t>(&forwardWithoutResult<I>)),
   ...);
  return entries;
}

}  // namespace

void setWebGpuForwarding(WebGpuForwarding forwarding) {
  ForwardingSlot& slot = forwardingSlot();
  std::lock_guard lock(slot.mutex);
  slot.forwarding = std::move(forwarding);
}

WebGpuForwarding webGpuForwarding() {
  ForwardingSlot& slot = forwardingSlot();
  std::lock_guard lock(slot.mutex);
  return slot.forwarding;
}

const std::vector<tarvo_aot::NativeImportEntry>& webGpuForwardEntries() {
  static const std::vector<tarvo_aot::NativeImportEntry> entries =
      makeEntries(std::make_index_sequence<kForwarded.size()>{});
  return entries;
}

}  // namespace tarvo::render::raster
