// The native side of the rendering module's drawing imports ("gfx_*"): one binding per
// module instance, holding that instance's memory.
#pragma once

#include <vector>

#include "aot/host/native_imports.h"

namespace tarvo::render::raster {

// What one instance's gfx_* entries work on.
struct GfxBinding {
  wasm_rt_memory_t* memory = nullptr;
};

// Registers the provider with the module host once; later calls do nothing. The entries are
// the drawing layer's; none exist yet.
void registerGfxProvider(std::vector<tarvo_aot::NativeImportEntry> entries = {});

}  // namespace tarvo::render::raster
