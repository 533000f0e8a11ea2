// The GPU residency report of a device context: for each of its two resource caches (the
// context's and the recorder's), the non-purgeable resources grouped by type name and label,
// with who holds their bytes, and the cache's totals.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tarvo::render::media {

// One resource of a cache as the report reads it. The type name is compared as the same name
// object (the cache's types each have one), the label by its text.
struct ResidentResource {
  const char* typeName = nullptr;
  std::string label;
  std::uint32_t gpuBytes = 0;
  bool usageReferences = false;
  bool commandBufferReferences = false;
};

struct ResourceCacheView {
  std::vector<ResidentResource> nonpurgeable;
  std::int32_t purgeableCount = 0;
  std::uint32_t purgeableBytes = 0, budgetedBytes = 0, maxBytes = 0;
};

struct ResidencyBucket {
  const char* typeName = nullptr;
  std::string label;
  std::uint32_t count = 0, bytes = 0, bytesHeldByGpu = 0, bytesHeldByClient = 0, bytesHeldByBoth = 0,
                bytesUnreferenced = 0;
};

struct CacheResidency {
  std::vector<ResidencyBucket> buckets;  // in order of first appearance
  std::uint32_t nonpurgeableBytes = 0, purgeableBytes = 0, budgetedBytes = 0, maxBytes = 0;
  std::int32_t nonpurgeableCount = 0, purgeableCount = 0;
};

CacheResidency cacheResidency(const ResourceCacheView& cache);

struct Residency {
  CacheResidency context, recorder;
};

// Nothing for a context marked lost or one without its drawing context or recorder.
std::optional<Residency> residencyReport(bool lost, const ResourceCacheView* context,
                                         const ResourceCacheView* recorder);

// Writes the report as the script sees it: an empty object for nothing, else "context" and
// "recorder", each with its buckets and totals in their order. Out has object(n), array(n),
// key(text), number(v) and string(text), as bind::ValueBlock does.
template <typename Out>
void writeCacheResidency(Out& out, const CacheResidency& c) {
  out.object(7).key("buckets").array(static_cast<std::uint32_t>(c.buckets.size()));
  for (const ResidencyBucket& b : c.buckets) {
    out.object(8);
    out.key("type").string(std::string_view(b.typeName != nullptr ? b.typeName : ""));
    out.key("label").string(b.label);
    out.key("count").number(b.count);
    out.key("bytes").number(b.bytes);
    out.key("bytesHeldByGpu").number(b.bytesHeldByGpu);
    out.key("bytesHeldByClient").number(b.bytesHeldByClient);
    out.key("bytesHeldByBoth").number(b.bytesHeldByBoth);
    out.key("bytesUnreferenced").number(b.bytesUnreferenced);
  }
  out.key("nonpurgeableBytes").number(c.nonpurgeableBytes);
  out.key("purgeableBytes").number(c.purgeableBytes);
  out.key("budgetedBytes").number(c.budgetedBytes);
  out.key("maxBytes").number(c.maxBytes);
  out.key("nonpurgeableCount").number(c.nonpurgeableCount);
  out.key("purgeableCount").number(c.purgeableCount);
}
template <typename Out>
void writeResidency(Out& out, const std::optional<Residency>& report) {
  if (!report) {
    out.object(0);
    return;
  }
  out.object(2).key("context");
  writeCacheResidency(out, report->context);
  out.key("recorder");
  writeCacheResidency(out, report->recorder);
}

}  // namespace tarvo::render::media
