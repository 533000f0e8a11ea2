/*
 * Packs serialised pipeline keys into one length-prefixed blob and reads them back. One reader
 * does the parsing for both modes: the lenient one keeps whatever came before a fault, the strict
 * one turns a fault or leftover bytes into no result. Precompiling uses the lenient mode, so a
 * truncated blob still yields its intact leading entries.
 */
#include "media/graphite/pipeline_blob.h"

#include <cstring>

namespace tarvo::render::graphite {

namespace {

uint32_t readU32(const uint8_t* p) {
  return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}

void appendU32(std::vector<uint8_t>& out, uint32_t v) {
  for (int i = 0; i < 4; ++i) out.push_back(uint8_t(v >> (8 * i)));
}

// Reads entries from `offset` on; returns the offset after the last entry read and whether
// reading stopped at a malformed length field.
struct ReadResult {
  std::vector<ByteBuffer> entries;
  size_t end = 0;
  bool malformed = false;
};

// Needs at least four bytes, which both callers check first.
ReadResult readEntries(const uint8_t* data, size_t length) {
  ReadResult r;
  uint32_t count = readU32(data);
  size_t at = 4;
  // at never passes length, so the unsigned subtraction cannot wrap. An entry of 3 bytes at offset
  // 4 moves at to 4 + 4 + 3 = 11.
  for (uint32_t i = 0; i < count && length - at >= 4; ++i) {
    uint32_t n = readU32(data + at);
    size_t left = length - at - 4;
    if (n == 0 || n > left) {
      r.malformed = true;
      break;
    }
    r.entries.push_back(std::make_shared<const std::vector<uint8_t>>(data + at + 4, data + at + 4 + n));
    at += 4 + size_t(n);
  }
  r.end = at;
  // Catches a blob that ends before its count is reached, even when each length read was valid.
  if (!r.malformed && r.entries.size() < count) r.malformed = true;
  return r;
}

}  // namespace

std::vector<uint8_t> buildPipelineBlob(const std::vector<ByteBuffer>& first, const std::vector<ByteBuffer>& second) {
  std::vector<uint8_t> out;
  appendU32(out, uint32_t(first.size() + second.size()));
  for (const auto* list : {&first, &second})
    for (const ByteBuffer& key : *list) {
      // Keys must be non-null and non-empty: they are dereferenced here, and the reader stops at a
      // zero length.
      appendU32(out, uint32_t(key->size()));
      out.insert(out.end(), key->begin(), key->end());
    }
  return out;
}

std::vector<ByteBuffer> readPipelineBlobLenient(const uint8_t* data, size_t length) {
  if (!data || length < 4) return {};
  return readEntries(data, length).entries;
}

std::optional<std::vector<ByteBuffer>> readPipelineBlobStrict(const uint8_t* data, size_t length) {
  if (!data || length < 4) return std::nullopt;
  ReadResult r = readEntries(data, length);
  if (r.malformed || r.end != length) return std::nullopt;
  return std::move(r.entries);
}

int32_t precompilePipelines(StatsState& state, const uint8_t* data, size_t length,
                            const std::function<bool(const std::vector<uint8_t>&)>& accept) {
  if (state.released) return 0;
  int32_t loaded = 0;
  for (ByteBuffer& key : readPipelineBlobLenient(data, length)) {
    // Runs before the move, while key still owns its bytes; a refused key is dropped with the
    // temporary list.
    if (accept(*key)) {
      ++state.stats.precompiledPipelinesLoaded;
      state.loadedKeys.push_back(std::move(key));
      ++loaded;
    } else {
      ++state.stats.precompiledPipelinesRejected;
    }
  }
  return loaded;
}

}  // namespace tarvo::render::graphite
