// The Dawn objects behind a module instance's WebGPU handles, for native code that serves the
// same instance (the drawing provider takes the handles the module imported).
#pragma once

#include <JavaScriptCore/JavaScript.h>

#include <cstdint>

namespace tarvo::webgpu {

enum class ModuleObjectKind : uint32_t { device, queue, texture };

// The object behind `handle` in the bound instance of `realm` whose memory starts at
// `memoryBase`, borrowed (the slot keeps its reference); null when no such instance is bound,
// the handle is not live, or it names an object of another kind.
void* moduleGpuObject(JSGlobalContextRef realm, const void* memoryBase, uint32_t handle, ModuleObjectKind kind);

}  // namespace tarvo::webgpu
