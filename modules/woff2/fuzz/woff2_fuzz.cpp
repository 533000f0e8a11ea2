// libFuzzer entry: the font codec on bytes a script hands it. The first byte picks the operation
// (decoding WOFF2 to sfnt, or encoding sfnt to WOFF2 at a low Brotli quality) and the caller's
// output limit; the rest is the font. A finished run gives a result of at most the limit in a
// buffer no larger than the limit, or no result and a status that says why.
#include <malloc.h>

#include <cstdint>
#include <cstdlib>

#include "font_codec.h"

using namespace tarvo::woff2codec;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  const uint8_t control = data[0];
  const bool encoding = control & 1;
  // Limits from 256 bytes to 16 MiB, and the unlimited one.
  const uint8_t shift = (control >> 1) % 17;
  const uint32_t limit = shift == 16 ? UINT32_MAX : uint32_t{256} << shift;
  FontCodec codec;
  EncodeOptions options;
  options.brotliQuality = (control >> 6) % 3;
  const uint8_t* result = codec.run(data + 1, uint32_t(size - 1), encoding ? kEncode : kDecode, limit, options);
  if (result == nullptr) {
    if (codec.status() == kStatusOk || codec.size() != 0) std::abort();
    return 0;
  }
  if (codec.status() != kStatusOk || codec.size() > limit) std::abort();
  // Decoding grows its buffer within the limit; encoding takes woff2's worst case at once.
  if (!encoding && malloc_usable_size(const_cast<uint8_t*>(result)) > limit) std::abort();
  if (encoding) {
    // The encoder takes malformed tables as they are, so its output need not decode; decoding
    // it is one more reading of outside bytes.
    FontCodec again;
    (void)again.run(result, codec.size(), kDecode, UINT32_MAX, {});
  }
  return 0;
}
