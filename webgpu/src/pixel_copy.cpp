#include "pixel_copy.h"

#include "lanes/pixel_conversions.h"

#include <limits>

namespace tarvo::webgpu {

PixelCopyResult convertPixels(const PixelCopy& copy) {
  PixelCopyResult result;
  const uint64_t right = uint64_t{copy.originX} + copy.width;
  if (copy.width && right > copy.sourceWidth) {
    result.refused = "the copy reaches past the source's width";
    return result;
  }
  const uint64_t rowBytes = uint64_t{copy.width} * 4;
  // The row pitch is a 32-bit field of the upload, and the whole buffer must fit in memory.
  if (rowBytes > std::numeric_limits<uint32_t>::max() ||
      (copy.height && rowBytes > std::numeric_limits<size_t>::max() / 2 / copy.height)) {
    result.refused = "the copy is too large";
    return result;
  }
  result.bytes.assign(rowBytes * copy.height, 0);
  const uint64_t sourceRows = copy.sourceWidth ? copy.byteLength / 4 / copy.sourceWidth : 0;
  const int red = copy.bgra ? 2 : 0, blue = copy.bgra ? 0 : 2;
  for (uint32_t i = 0; i < copy.height; ++i) {
    const uint64_t row = uint64_t{copy.originY} + (copy.flipY ? copy.height - 1 - i : i);
    if (row >= sourceRows) break;  // the rest stays zero
    const uint8_t* in = copy.pixels + (row * copy.sourceWidth + copy.originX) * 4;
    uint8_t* out = result.bytes.data() + i * rowBytes;
    for (uint32_t x = 0; x < copy.width; ++x, in += 4, out += 4) {
      uint8_t r = in[0], g = in[1], b = in[2];
      const uint8_t a = in[3];
      // Source pixels are premultiplied; a destination that wants straight alpha gets them
      // divided by integer division, transparent and opaque pixels unchanged.
      if (!copy.premultipliedAlpha) {
        r = lanes::unpremultiplyChannelTruncated(r, a);
        g = lanes::unpremultiplyChannelTruncated(g, a);
        b = lanes::unpremultiplyChannelTruncated(b, a);
      }
      out[red] = r;
      out[1] = g;
      out[blue] = b;
      out[3] = a;
    }
  }
  return result;
}

}  // namespace tarvo::webgpu
