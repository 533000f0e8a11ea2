// Converts fonts between sfnt (TrueType or OpenType) and WOFF2 into a result buffer that
// the codec owns until the next run or release.
#pragma once

#include <cstdint>
#include <cstdlib>

#include "result_slot.h"

namespace tarvo::woff2codec {

// Above this the encoder's worst-case output is refused (status 128).
constexpr uint64_t kMaxEncodeWorstCase = 0x20000400;

struct EncodeOptions {
  int32_t brotliQuality = 11;
  bool allowTransforms = true;
  const uint8_t* extendedMetadata = nullptr;
  uint32_t extendedMetadataLength = 0;
};

class FontCodec {
 public:
  constexpr explicit FontCodec(CodecMemory memory = {&std::realloc, &std::free}) : memory_(memory) {}
  ~FontCodec() { release(); }
  FontCodec(const FontCodec&) = delete;
  FontCodec& operator=(const FontCodec&) = delete;

  // Runs one operation; returns the result buffer, or null with a nonzero status.
  uint8_t* run(const uint8_t* input, uint32_t length, int32_t operation, uint32_t limit, const EncodeOptions& options);

  uint32_t size() const { return slot_.size; }
  uint32_t status() const { return slot_.status; }
  const uint8_t* result() const { return slot_.address; }

  // Frees the result buffer; size and status stay as they are.
  void release();

 private:
  void encode(const uint8_t* input, uint32_t length, const EncodeOptions& options);
  void decode(const uint8_t* input, uint32_t length, uint32_t limit);

  CodecMemory memory_;
  ResultSlot slot_;
};

}  // namespace tarvo::woff2codec
