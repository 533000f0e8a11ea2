// Pipeline blobs: a little-endian u32 count, then per entry a u32 length (at least 1) and that
// many bytes of one serialised pipeline key, packed without padding.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <vector>

#include "media/graphite/graphite_stats.h"

namespace tarvo::render::graphite {

// Builds a blob of the given keys, in order.
std::vector<uint8_t> buildPipelineBlob(const std::vector<ByteBuffer>& first, const std::vector<ByteBuffer>& second);

// The entries of a blob read leniently: up to count entries while four bytes remain, stopping
// at a zero length or a length beyond the bytes left. Fewer than four bytes: no entries.
std::vector<ByteBuffer> readPipelineBlobLenient(const uint8_t* data, size_t length);

// The entries read strictly: exactly count well-formed entries and no bytes left over, or none.
std::optional<std::vector<ByteBuffer>> readPipelineBlobStrict(const uint8_t* data, size_t length);

// Loads the keys of a blob: each entry the drawing layer accepts (`accept` deserialises and
// precompiles it) is counted as loaded and kept in the loaded list; each it refuses is counted
// as rejected. Returns the number loaded (0 for a blob shorter than four bytes).
int32_t precompilePipelines(StatsState& state, const uint8_t* data, size_t length,
                            const std::function<bool(const std::vector<uint8_t>&)>& accept);

}  // namespace tarvo::render::graphite
