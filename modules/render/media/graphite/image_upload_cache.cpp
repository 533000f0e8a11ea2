/*
 * Keeps uploaded images in a map whose entries point to their place in a recency list, so a hit
 * moves to the front and eviction takes the back without a search through the list. Map, list and
 * byte count must change together.
 */
#include "media/graphite/image_upload_cache.h"

namespace tarvo::render::graphite {

UploadedImage ImageUploadCache::findOrCreate(uint32_t imageId, bool mipmapped,
                                             const std::function<std::optional<Upload>()>& upload) {
  Key key{imageId, mipmapped};
  if (auto it = entries_.find(key); it != entries_.end()) {
    ++stats_->imageCacheHits;
    recency_.splice(recency_.begin(), recency_, it->second.recency);
    return it->second.image;
  }
  ++stats_->imageCacheMisses;
  std::optional<Upload> made = upload();
  // A failed upload stays counted as a miss but is not cached, so the next request tries again.
  if (!made || !made->image) return nullptr;
  ++stats_->imageCacheUploads;
  recency_.push_front(key);
  entries_.emplace(key, Entry{made->image, made->bytes, recency_.begin()});
  stats_->imageCacheBytes += made->bytes;
  stats_->imageCacheEntries = entries_.size();
  // Held before trimming, because an image larger than the limit is evicted at once and must still
  // be returned.
  UploadedImage image = made->image;
  trim();
  return image;
}

void ImageUploadCache::trim() {
  while (!recency_.empty() && (recency_.size() > kMaxEntries || stats_->imageCacheBytes > limit_)) {
    Key oldest = recency_.back();
    recency_.pop_back();
    auto it = entries_.find(oldest);
    stats_->imageCacheBytes -= it->second.bytes;
    entries_.erase(it);
    ++stats_->imageCacheEvictions;
  }
  stats_->imageCacheEntries = entries_.size();
}

void ImageUploadCache::clear() {
  entries_.clear();
  recency_.clear();
  stats_->imageCacheBytes = 0;
  stats_->imageCacheEntries = 0;
}

}  // namespace tarvo::render::graphite
