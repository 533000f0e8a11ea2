#include "coverage.h"

namespace tarvo::raster {

std::unique_ptr<CoverageRasterizer> makeAggCoverage();
std::unique_ptr<CoverageRasterizer> makeCairoCoverage();

std::unique_ptr<CoverageRasterizer> makeCoverageRasterizer(CoverageBackend backend) {
    return backend == CoverageBackend::kCairo ? makeCairoCoverage() : makeAggCoverage();
}

}  // namespace tarvo::raster
