/*
 * Picks the coverage backend at run time, and the row-scaling kernel for the caller's target.
 */
#include "coverage.h"

#include "coverage_rows.h"

namespace tarvo::raster {

std::unique_ptr<CoverageRasterizer> makeAggCoverage();
std::unique_ptr<CoverageRasterizer> makeCairoCoverage();

std::unique_ptr<CoverageRasterizer> makeCoverageRasterizer(CoverageBackend backend) {
  // Any value but kCairo gets AGG, so a new backend needs its own case.
  return backend == CoverageBackend::kCairo ? makeCairoCoverage() : makeAggCoverage();
}

void scaledCoverageRow(uint8_t* out, const uint8_t* mask, const uint8_t* clip, int count, lanes::Target target) {
  TARVO_LANES_PICK(target, kCoverageRowKernels).scaled(out, mask, clip, count, target != lanes::Target::kScalar);
}

}  // namespace tarvo::raster
