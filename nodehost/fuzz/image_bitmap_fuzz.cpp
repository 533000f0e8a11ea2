// libFuzzer entry: what the Node host's createImageBitmap is handed: encoded bytes or raw
// pixels with their size, and the options text. The first input line is the options JSON, the
// rest the bytes (encoded when the options name a "type", raw RGBA otherwise, 16 pixels wide).
// A bitmap is made or refused with one of the said errors, within the bound (a fuzzing build's
// is 16 M pixels), and no exception leaves the call that runs on the worker.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "nodehost/image_bitmap.h"

using namespace tarvo::nodehost;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string input(reinterpret_cast<const char*>(data), size);
  const size_t split = input.find('\n');
  if (split == std::string::npos) return 0;
  const std::string options = input.substr(0, split);
  const std::vector<uint8_t> bytes(data + split + 1, data + size);
  const uint32_t width = 16, height = uint32_t(bytes.size() / 64);
  const BitmapResult result = decodeBitmap(bytes, width, height, options);
  if (result.error.empty()) {
    if (result.width * result.height > kMaximumBitmapPixels) std::abort();
    if (result.pixels.size() != result.width * result.height * 4) std::abort();
  } else if (result.error != kBitmapDecodeError && result.error != kBitmapAllocationError) {
    std::abort();
  }
  return 0;
}
