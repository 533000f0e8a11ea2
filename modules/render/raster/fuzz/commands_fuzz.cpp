// libFuzzer entry: the command buffer a realm's rendering module hands the raster, which
// decodes and checks it whole before it draws anything (one image handle resolves, glyph runs
// find no typeface). A decode succeeds or names its fault, yields at most one op per 8 bytes,
// and holds no more memory at once than every op decoded can need.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "platform/fuzzing/allocation_peak.h"
#include "raster/command_decoder.h"

using namespace tarvo;

namespace {

// Every op decoded (at most one per 8 bytes, each reserved up front), their paths, lists and
// effect trees (a few dozen bytes for each byte read), and a fixed allowance.
size_t decodeBound(size_t size) { return size / 8 * sizeof(raster::DecodedOp) * 2 + size * 64 + (size_t(1) << 20); }

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const uint8_t pixel[4] = {0x10, 0x20, 0x30, 0xff};
  const auto image = raster::RasterImage::makeFromPixels(1, 1, raster::PixelFormat::kRGBA8888, pixel, 4);
  const raster::ImageLookup images = [&](uint32_t handle) -> std::shared_ptr<const raster::RasterImage> {
    return handle == 1 ? image : nullptr;
  };
  // A copy, 4-byte aligned, as module memory is.
  std::vector<uint32_t> words((size + 3) / 4);
  if (size > 0) std::memcpy(words.data(), data, size);
  raster::DecodedBuffer decoded;
  std::string error;
  bool ok;
  {
    fuzzing::AllocationPeak::Measure measure;
    ok = raster::decodeCommandBuffer(reinterpret_cast<const uint8_t*>(words.data()), size, images, &decoded, &error);
    if (measure.peak() > decodeBound(size)) std::abort();
  }
  if (ok != error.empty()) std::abort();
  if (ok && decoded.ops.size() > size / 8) std::abort();
  return 0;
}
