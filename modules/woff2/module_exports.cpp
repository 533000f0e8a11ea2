// The module's exports for realm scripts: one conversion into a module-owned result, the
// result's size, status and release, the allocator for inputs, the C runtime's one-time
// initialisation and the stack pointer.
#include <cstdint>

#include "font_codec.h"

using tarvo::woff2codec::EncodeOptions;
using tarvo::woff2codec::FontCodec;

namespace {

// One result slot per instance: the module's data. Never destroyed, so the module keeps
// no exit-time work.
union ModuleCodec {
  FontCodec codec;
  constexpr ModuleCodec() : codec() {}
  ~ModuleCodec() {}
};
constinit ModuleCodec moduleCodec;

}  // namespace

extern "C" {

void __wasm_call_ctors(void);

__asm__(".globaltype __stack_pointer, i32\n");

__attribute__((export_name("codec_run"))) uint8_t* codec_run(const uint8_t* input, uint32_t length, int32_t operation,
                                                             uint32_t limit, int32_t brotliQuality,
                                                             int32_t allowTransforms, const uint8_t* metadata,
                                                             uint32_t metadataLength, int32_t, int32_t, int32_t,
                                                             int32_t) {
  const EncodeOptions options{brotliQuality, allowTransforms != 0, metadata, metadataLength};
  return moduleCodec.codec.run(input, length, operation, limit, options);
}

__attribute__((export_name("codec_size"))) uint32_t codec_size() { return moduleCodec.codec.size(); }

__attribute__((export_name("codec_status"))) uint32_t codec_status() { return moduleCodec.codec.status(); }

__attribute__((export_name("codec_release"))) void codec_release() { moduleCodec.codec.release(); }

__attribute__((export_name("_initialize"))) void initialize() { __wasm_call_ctors(); }

__attribute__((export_name("_emscripten_stack_restore"))) void stackRestore(uint32_t stackPointer) {
  __asm__ volatile("local.get %0\n\tglobal.set __stack_pointer" : : "r"(stackPointer));
}

__attribute__((export_name("emscripten_stack_get_current"))) uint32_t stackGetCurrent() {
  uint32_t stackPointer;
  __asm__ volatile("global.get __stack_pointer\n\tlocal.set %0" : "=r"(stackPointer));
  return stackPointer;
}

}  // extern "C"
