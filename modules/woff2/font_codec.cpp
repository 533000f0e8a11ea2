/*
 * Runs one conversion at a time into a single result slot. Each run first frees the previous
 * result, so a pointer from an earlier run is dead by then. Encoding allocates its worst case at
 * once, while decoding grows the buffer through BoundedOut; both leave their outcome in the slot,
 * which run checks at the end.
 */
#include "font_codec.h"

#include <woff2/decode.h>
#include <woff2/encode.h>

#include <cstring>
#include <string>

#include "bounded_out.h"

namespace tarvo::woff2codec {

void FontCodec::release() {
  memory_.release(slot_.address);
  // A later run or the destructor releases again, and the null keeps it from freeing the block
  // twice.
  slot_.address = nullptr;
}

uint8_t* FontCodec::run(const uint8_t* input, uint32_t length, int32_t operation, uint32_t limit,
                        const EncodeOptions& options) {
  release();
  slot_.size = 0;
  slot_.status = kStatusOk;
  switch (operation) {
    case kEncode: encode(input, length, options); break;
    case kDecode: decode(input, length, limit); break;
    default: slot_.status = kStatusUnknownOperation; break;
  }
  // Encoding takes no limit, so its finished size is checked here; decoding was held to the limit
  // while writing.
  if (slot_.size > limit) slot_.status = kStatusOverLimit;
  if (slot_.status != kStatusOk) {
    // A failed conversion can leave a partly filled buffer in the slot.
    release();
    slot_.size = 0;
    return nullptr;
  }
  return slot_.address;
}

void FontCodec::encode(const uint8_t* input, uint32_t length, const EncodeOptions& options) {
  // woff2's bound on its output (MaxWOFF2CompressedSize), checked before the metadata is copied: a length
  // that large would be read past the caller's bytes.
  const uint64_t worstCase = uint64_t{length} + 1024 + options.extendedMetadataLength;
  if (worstCase > kMaxEncodeWorstCase) {
    slot_.status = kStatusOverLimit;
    return;
  }
  woff2::WOFF2Params params;
  if (options.extendedMetadataLength > 0) {
    params.extended_metadata.assign(reinterpret_cast<const char*>(options.extendedMetadata),
                                    options.extendedMetadataLength);
  }
  params.brotli_quality = options.brotliQuality;
  params.allow_transforms = options.allowTransforms;

  auto* buffer = static_cast<uint8_t*>(memory_.reallocate(nullptr, static_cast<size_t>(worstCase)));
  if (buffer == nullptr) {
    slot_.status = kStatusOutOfMemory;
    return;
  }
  std::memset(buffer, 0, static_cast<size_t>(worstCase));
  slot_.address = buffer;
  // Goes in as the buffer's capacity and comes back as the bytes written.
  size_t used = static_cast<size_t>(worstCase);
  if (woff2::ConvertTTFToWOFF2(input, length, buffer, &used, params)) {
    slot_.size = static_cast<uint32_t>(used);
  } else {
    slot_.status = kStatusConversionFailed;
  }
}

void FontCodec::decode(const uint8_t* input, uint32_t length, uint32_t limit) {
  BoundedOut out(limit, slot_, memory_);
  if (woff2::ConvertWOFF2ToTTF(input, length, &out)) return;
  // A refused write also makes the conversion fail, so the flags are asked before the general
  // status.
  slot_.status = out.overflow()           ? kStatusOverLimit
                 : out.allocationFailed() ? kStatusOutOfMemory
                                          : kStatusConversionFailed;
}

}  // namespace tarvo::woff2codec
