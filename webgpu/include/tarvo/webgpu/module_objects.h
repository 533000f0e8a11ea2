// The Dawn objects behind a module instance's WebGPU handles, for native code that serves the
// same instance (the drawing provider takes the handles the module imported).
#pragma once

#include <JavaScriptCore/JavaScript.h>

#include "aot/host/native_imports.h"

#include <cstddef>
#include <cstdint>
#include <string_view>

namespace tarvo::webgpu {

// textureOfView: the texture an imported view was made from (the handle names the view).
enum class ModuleObjectKind : uint32_t { device, queue, texture, textureOfView };

// The object behind `handle` in the bound instance of `realm` whose memory starts at
// `memoryBase`, borrowed (the slot keeps its reference); null when no such instance is bound,
// the handle is not live, or it names an object of another kind.
void* moduleGpuObject(JSGlobalContextRef realm, const void* memoryBase, uint32_t handle, ModuleObjectKind kind);

// How many WebGPU objects the bound module instances of `realm` still hold by handle (slots
// not free), so a caller can check that a teardown gave every one back.
size_t moduleLiveObjectCount(JSGlobalContextRef realm);

// For a module whose imports another provider serves (a module instance has one provider):
// that provider binds the bridge for the instance once its exports are known, and forwards
// the bridge's imports to the bridge's entries with this binding. Null when the bridge does
// not serve the realm or the instance lacks the exports the bridge calls.
void* bindWebGpuForModule(JSGlobalContextRef realm, const tarvo_aot::HostExportView& exports);
void releaseWebGpuForModule(void* binding);
// The bridge's entry for one of its host names; null when it has none.
const tarvo_aot::NativeImportEntry* webGpuImportEntry(std::string_view hostName);

}  // namespace tarvo::webgpu
