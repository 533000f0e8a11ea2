// The last conversion's result: a buffer owned by the codec, its size and the status.
#pragma once

#include <cstdint>

namespace tarvo::woff2codec {

enum CodecStatus : uint32_t {
  kStatusOk = 0,
  kStatusOutOfMemory = 1,  // allocating or growing the result buffer failed
  kStatusConversionFailed = 2,
  kStatusUnknownOperation = 6,
  kStatusOverLimit = 128,  // the output would exceed the caller's limit
};

enum CodecOperation : int32_t {
  kEncode = 1,  // sfnt to WOFF2
  kDecode = 2,  // WOFF2 to sfnt
};

// How the codec gets its memory: the module's own allocator, or one a test supplies.
struct CodecMemory {
  void* (*reallocate)(void* block, std::size_t size);
  void (*release)(void* block);
};

struct ResultSlot {
  uint8_t* address = nullptr;  // null when there is no result
  uint32_t size = 0;
  uint32_t status = kStatusOk;
};

}  // namespace tarvo::woff2codec
