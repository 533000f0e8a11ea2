/*
 * Groups a cache's non-purgeable resources by type and label in one pass, splits each group's
 * bytes by who still references them, and copies the purgeable and limit totals through. The
 * two-cache report runs that pass once per cache, or yields nothing.
 */
#include "media/graphite/residency_report.h"

#include <algorithm>

namespace tarvo::render::media {

CacheResidency cacheResidency(const ResourceCacheView& cache) {
  CacheResidency out;
  out.nonpurgeableCount = static_cast<std::int32_t>(cache.nonpurgeable.size());
  out.purgeableCount = cache.purgeableCount;
  out.purgeableBytes = cache.purgeableBytes;
  out.budgetedBytes = cache.budgetedBytes;
  out.maxBytes = cache.maxBytes;
  for (const ResidentResource& r : cache.nonpurgeable) {
    out.nonpurgeableBytes += r.gpuBytes;
    auto bucket = std::find_if(out.buckets.begin(), out.buckets.end(), [&](const ResidencyBucket& b) {
      return b.typeName == r.typeName && b.label == r.label;
    });
    if (bucket == out.buckets.end()) {
      out.buckets.push_back(ResidencyBucket{r.typeName, r.label});
      // push_back can reallocate and invalidates the end iterator, so the new bucket is located
      // again from the fresh end.
      bucket = out.buckets.end() - 1;
    }
    bucket->count += 1;
    bucket->bytes += r.gpuBytes;
    // Each resource lands in exactly one of four holder fields, so they add up to the bucket's
    // bytes: 100 bytes with both references add 100 to bytesHeldByBoth and nothing to the client
    // or GPU fields.
    if (r.usageReferences && r.commandBufferReferences) {
      bucket->bytesHeldByBoth += r.gpuBytes;
    } else if (r.usageReferences) {
      bucket->bytesHeldByClient += r.gpuBytes;
    } else if (r.commandBufferReferences) {
      bucket->bytesHeldByGpu += r.gpuBytes;
    } else {
      bucket->bytesUnreferenced += r.gpuBytes;
    }
  }
  return out;
}

std::optional<Residency> residencyReport(bool lost, const ResourceCacheView* context,
                                         const ResourceCacheView* recorder) {
  if (lost || context == nullptr || recorder == nullptr) return std::nullopt;
  return Residency{cacheResidency(*context), cacheResidency(*recorder)};
}

}  // namespace tarvo::render::media
