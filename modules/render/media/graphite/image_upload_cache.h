// The image upload cache: raster images the recorder needs as textures are uploaded once and
// kept by (image id, mipmapped), bounded by count (256) and by bytes, least recently used out
// first. Hits, misses, uploads, evictions, bytes and entries are counted in the statistics block.
#pragma once

#include <cstdint>
#include <functional>
#include <list>
#include <memory>
#include <optional>
#include <unordered_map>

#include "media/graphite/graphite_stats.h"

namespace tarvo::render::graphite {

// An uploaded image as the drawing layer holds it (one reference per holder).
using UploadedImage = std::shared_ptr<void>;

struct Upload {
  UploadedImage image;
  uint64_t bytes = 0;
};

class ImageUploadCache {
 public:
  static constexpr uint32_t kMaxEntries = 256;
  static constexpr uint32_t kInitialLimit = 64u << 20;
  static constexpr uint32_t kRecorderLimit = 128u << 20;

  explicit ImageUploadCache(StatsBlock* stats) : stats_(stats) {}

  // The cached image of (id, mipmapped), or a new upload through `upload`; none when the upload
  // fails.
  UploadedImage findOrCreate(uint32_t imageId, bool mipmapped, const std::function<std::optional<Upload>()>& upload);

  void setLimit(uint32_t bytes) { limit_ = bytes; }
  uint32_t limit() const { return limit_; }
  void trim();
  void clear();
  size_t size() const { return entries_.size(); }
  bool contains(uint32_t imageId, bool mipmapped) const { return entries_.count(Key{imageId, mipmapped}) != 0; }

 private:
  struct Key {
    uint32_t id;
    bool mipmapped;
    bool operator==(const Key&) const = default;
  };
  struct KeyHash {
    size_t operator()(const Key& k) const { return std::hash<uint64_t>()(uint64_t(k.id) << 1 | k.mipmapped); }
  };
  struct Entry {
    UploadedImage image;
    uint64_t bytes;
    std::list<Key>::iterator recency;
  };

  StatsBlock* stats_;
  uint32_t limit_ = kInitialLimit;
  std::unordered_map<Key, Entry, KeyHash> entries_;
  std::list<Key> recency_;  // most recently used first
};

// How a cache budget of u bytes is split: the context gets floor(u / 2), the recorder (and the
// image upload cache) the rest.
struct BudgetSplit {
  uint32_t context;
  uint32_t recorder;
};
constexpr BudgetSplit splitBudget(uint32_t u) { return {u / 2, u - u / 2}; }

}  // namespace tarvo::render::graphite
