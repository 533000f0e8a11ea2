// Compiled once per instruction set (tarvo_lane_kernels): everything here is in the target's
// namespace.
#include "coverage_rows.h"

#include "lanes/lanes.h"

namespace tarvo::raster::TARVO_LANES_NS {
namespace {

using namespace lanes;

// A register of 16-bit lanes, and the coverage bytes that fill it.
using Wide = U16;
using Bytes = Rebind<uint8_t, Wide>;
constexpr int kStep = kLanesOf<Wide>;

void scaled(uint8_t* out, const uint8_t* mask, const uint8_t* clip, int count, bool vector) {
  int i = 0;
  if (vector) {
    // 255·255 + 128 + 255 fits 16 bits, so div255 in 16-bit lanes is the scalar quotient.
    for (; i + kStep <= count; i += kStep) {
      const Wide product = widen16(load<Bytes>(mask + i)) * widen16(load<Bytes>(clip + i));
      store(out + i, narrow8(div255(product)));
    }
  }
  for (; i < count; ++i) out[i] = uint8_t(div255(unsigned(mask[i]) * clip[i]));
}

}  // namespace

extern const CoverageRowKernels kCoverageRowKernels = {scaled};

}  // namespace tarvo::raster::TARVO_LANES_NS
