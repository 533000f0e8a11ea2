#include "media/media_state.h"

#include "media/codec_imports.h"

namespace tarvo::render::media {

MediaState& mediaState() {
  // One per instance: the module's data lives in the instance's own memory.
  static MediaState state;
  return state;
}

LinearMemory moduleMemory() {
  LinearMemory memory;
  // Address 0 is memory like any other here; read through a volatile so the compiler draws
  // no conclusions from a null base.
  static volatile uintptr_t zero = 0;
  memory.base = reinterpret_cast<const uint8_t*>(uintptr_t(zero));
  memory.size = uint64_t(__builtin_wasm_memory_size(0)) * 65536u;
  return memory;
}

bool moduleHolds(uint32_t address, uint64_t length) { return address != 0 && moduleMemory().holds(address, length); }

bool gifDecodable(uint32_t bytes, uint32_t length) {
  return mediaState().sideModules.gifReady() ||
         !looksLikeGif(reinterpret_cast<const uint8_t*>(uintptr_t(bytes)), length);
}

int textScriptBit(uint32_t codePoint) { return int(gfx_text_script(codePoint)); }

}  // namespace tarvo::render::media
