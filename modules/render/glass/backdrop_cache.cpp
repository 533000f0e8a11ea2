/*
 * Keeps rendered backdrops per surface, so that a glass whose background has not changed can reuse
 * its image. A frame starts with frame(), which advances the surface's counter and invalidates
 * entries touched by damage; lookups then return what still holds, and misses are filled through
 * store. Use stamps order contexts and entries by age, and totalBytes_ follows the images held by
 * entries, so each change to those images must adjust it before evict compares it with the limit.
 * Separate motion records follow content that changes from frame to frame.
 */
#include "glass/backdrop_cache.h"

#include <cmath>
#include <cstring>
#include <limits>

#include "runtime/fatal.h"

namespace tarvo::render::glass {

namespace {

std::uint64_t imageBytes(const gfx::Image* image) {
  // Four bytes a pixel, widened to 64 bits before multiplying so that large images cannot
  // overflow: 1170 × 2532 gives 11,849,760.
  return image ? 4ull * static_cast<std::uint64_t>(image->width()) * static_cast<std::uint64_t>(image->height()) : 0;
}

std::uint64_t entryBytes(const BackdropEntry& entry) {
  return imageBytes(entry.backdrop.get()) + imageBytes(entry.composite.get()) + imageBytes(entry.extra[0].get()) +
         imageBytes(entry.extra[1].get());
}

// Strict: touching edges do not meet.
bool meets(const BackdropEntry& e, const CacheDamageRect& r, double s) {
  // The damage is scaled by s into the entry's units; with s = 2 a rectangle from 10 to 20 covers
  // 20 to 40 and misses an entry starting at 40. The sums are made in double because x + width
  // could overflow 32 bits.
  return s * r.right > e.x && s * r.left < static_cast<double>(e.x) + e.width && s * r.bottom > e.y &&
         s * r.top < static_cast<double>(e.y) + e.height;
}

bool sameWords(const BackdropSignature& a, const BackdropSignature& b) {
  // Compares bits, not numbers: a NaN matches the same NaN, while 0.0 and -0.0 differ. The empty
  // case is split off so that memcmp is not given a null pointer.
  return a.size() == b.size() && (a.empty() || std::memcmp(a.data(), b.data(), a.size() * sizeof(double)) == 0);
}

// k truncated to a 64-bit integer in decimal.
std::string numberKey(double k) {
  // Out-of-range and NaN values are settled first, because casting them to an integer is
  // undefined. 2.9 gives "number:2" and -0.5 gives "number:0".
  std::int64_t n = 0;
  if (std::isnan(k)) n = 0;
  else if (k >= 9223372036854775807.0) n = std::numeric_limits<std::int64_t>::max();
  else if (k <= -9223372036854775808.0) n = std::numeric_limits<std::int64_t>::min();
  else n = static_cast<std::int64_t>(k);
  return "number:" + std::to_string(n);
}

}  // namespace

// Nothing is evicted here; a lowered byte or entry limit takes hold at the next evict.
void BackdropCache::configure(const BackdropLimits& limits) {
  if (limits.maxContexts <= 0 || limits.maxEntries <= 0 || limits.maxBytes <= 0 || limits.settleFrames <= 0)
    tarvo_native_fail("the glass backdrop cache configured empty");
  limits_ = limits;
}

void BackdropCache::clear() {
  contexts_.clear();
  totalBytes_ = 0;
  useCounter_ = 0;
}

void BackdropCache::removeContext(double key) {
  if (BackdropContext* context = contexts_.find(key)) {
    // The bytes come off while the entries still exist, since their sizes are read from the
    // images.
    context->entries.forEach([this](const std::string&, const BackdropEntry& e) { totalBytes_ -= entryBytes(e); });
    contexts_.erase(key);
  }
}

// Finds or creates the surface's context and marks it as just used. When the cache is full, the
// context with the smallest stamp is dropped first, with all its entries and motion records.
BackdropContext& BackdropCache::contextGet(double key) {
  BackdropContext* context = contexts_.find(key);
  if (!context) {
    if (limits_.maxContexts == 0) tarvo_native_fail("the glass backdrop cache used before it was configured");
    if (contexts_.size() >= static_cast<std::size_t>(limits_.maxContexts)) {
      const double* oldest = nullptr;
      std::uint64_t smallest = 0;
      contexts_.forEach([&](const double& k, const BackdropContext& c) {
        if (!oldest || c.stamp < smallest) {
          oldest = &k;
          smallest = c.stamp;
        }
      });
      // The key is copied because oldest points into the map that removeContext erases from.
      if (oldest) removeContext(double(*oldest));
    }
    context = &contexts_[key];
  }
  context->stamp = nextStamp();
  return *context;
}

void BackdropCache::removeEntry(BackdropContext& context, const std::string& key) {
  if (const BackdropEntry* entry = context.entries.find(key)) {
    totalBytes_ -= entryBytes(*entry);
    context.entries.erase(key);
  }
}

// Drops the least recently stamped entries, first until this context is within its entry count,
// then until the whole cache is within its bytes. With a limit of 3 and stamps 4, 7, 9 and 12, the
// entry stamped 4 goes. Callers must not use entry pointers afterwards.
void BackdropCache::evict(BackdropContext& context) {
  const auto smallestOf = [](BackdropContext& c) {
    const std::string* found = nullptr;
    std::uint64_t smallest = 0;
    c.entries.forEach([&](const std::string& k, const BackdropEntry& e) {
      if (!found || e.stamp < smallest) {
        found = &k;
        smallest = e.stamp;
      }
    });
    return std::make_pair(found, smallest);
  };
  while (context.entries.size() > static_cast<std::size_t>(std::max(limits_.maxEntries, 0))) {
    // Copied, since the found key lives in the entry about to be erased.
    const std::string key = *smallestOf(context).first;
    removeEntry(context, key);
  }
  while (totalBytes_ > static_cast<std::uint64_t>(std::max(limits_.maxBytes, 0))) {
    BackdropContext* owner = nullptr;
    const std::string* found = nullptr;
    std::uint64_t smallest = 0;
    // The byte budget is shared, so storing on one surface can push out an older entry of another.
    contexts_.forEach([&](const double&, BackdropContext& c) {
      const auto [key, stamp] = smallestOf(c);
      if (key && (!found || stamp < smallest)) {
        owner = &c;
        found = key;
        smallest = stamp;
      }
    });
    if (!found) break;
    const std::string key = *found;
    removeEntry(*owner, key);
  }
}

bool BackdropCache::keepViews(const std::string& key, double surfaceKey, gfx::Image* sharp, gfx::Image* narrow,
                              double amount) {
  BackdropContext* context = contexts_.find(surfaceKey);
  BackdropEntry* entry = context ? context->entries.find(key) : nullptr;
  if (!entry) return false;
  // The old views are subtracted before they are replaced, while their sizes can still be read.
  totalBytes_ -= imageBytes(entry->extra[0].get()) + imageBytes(entry->extra[1].get());
  entry->extra[0] = gfx::Ref<gfx::Image>::retain(sharp);
  entry->extra[1] = gfx::Ref<gfx::Image>::retain(narrow);
  entry->kept = amount;
  totalBytes_ += imageBytes(sharp) + imageBytes(narrow);
  evict(*context);
  return true;
}

// An entry that no longer holds is removed at once, so the caller's next step is to render and
// store again. Only a hit renews the entry's stamp and sets scale_, while the context is stamped
// even on a miss.
gfx::Ref<gfx::Image> BackdropCache::lookup(const std::string& key, const std::string& secondKey, std::uint8_t variant,
                                           const BackdropSignature* signature, double surfaceKey) {
  BackdropContext* context = contexts_.find(surfaceKey);
  if (!context) return nullptr;
  context->stamp = nextStamp();
  BackdropEntry* entry = context->entries.find(key);
  if (!entry) return nullptr;
  bool holds = entry->secondKey == secondKey && entry->variant == variant;
  // With a signature, equal words prove the content unchanged, so damage marked as dirty is
  // forgiven and cleared below. Without one, the entry must have been stored without a signature
  // and be undamaged.
  if (holds) holds = signature ? sameWords(*signature, entry->signature) : entry->signature.empty() && !entry->dirty;
  if (!holds) {
    removeEntry(*context, key);
    return nullptr;
  }
  entry->dirty = 0;
  entry->stamp = nextStamp();
  scale_ = entry->scale;
  return entry->backdrop;
}

bool BackdropCache::store(const std::string& key, const std::string& secondKey, std::int32_t x, std::int32_t y,
                          std::int32_t width, std::int32_t height, double surfaceKey, gfx::Image* image, double scale,
                          std::uint8_t contentFlag, std::uint8_t variant, const BackdropSignature* signature) {
  // An image larger than the whole budget is refused up front, as making room for it would empty
  // the cache in vain.
  if (!image || imageBytes(image) > static_cast<std::uint64_t>(std::max(limits_.maxBytes, 0))) return false;
  BackdropContext& context = contextGet(surfaceKey);
  // Removing the old entry first takes its composite, extra views and dirty mark with it, and
  // their bytes off the total.
  removeEntry(context, key);
  BackdropEntry& entry = context.entries[key];
  entry.backdrop = gfx::Ref<gfx::Image>::retain(image);
  if (signature) entry.signature = *signature;
  entry.secondKey = secondKey;
  entry.x = x;
  entry.y = y;
  entry.width = width;
  entry.height = height;
  entry.scale = scale;
  entry.contentFlag = contentFlag;
  entry.variant = variant;
  entry.stamp = nextStamp();
  totalBytes_ += imageBytes(image);
  evict(context);
  // Eviction may have erased entries, so the key is looked up again instead of trusting the
  // reference.
  return context.entries.find(key) != nullptr;
}

bool BackdropCache::compositeStore(const std::string& key, const std::string& compositeKey, double surfaceKey,
                                   gfx::Image* image) {
  BackdropContext* context = contexts_.find(surfaceKey);
  BackdropEntry* entry = context ? context->entries.find(key) : nullptr;
  if (!entry) return false;
  totalBytes_ -= imageBytes(entry->composite.get());
  entry->composite = gfx::Ref<gfx::Image>::retain(image);
  totalBytes_ += imageBytes(image);
  entry->compositeKey = compositeKey;
  // The fresh stamp puts this entry last in line for the eviction that its own composite may
  // cause.
  entry->stamp = nextStamp();
  evict(*context);
  return context->entries.find(key) != nullptr;
}

gfx::Ref<gfx::Image> BackdropCache::compositeLookup(const std::string& key, const std::string& compositeKey,
                                                    std::int32_t width, std::int32_t height, double surfaceKey) {
  BackdropContext* context = contexts_.find(surfaceKey);
  const BackdropEntry* entry = context ? context->entries.find(key) : nullptr;
  // The size is checked as well as the key, and a hit leaves the stamps unchanged.
  if (!entry || !entry->composite || entry->compositeKey != compositeKey || entry->composite->width() != width ||
      entry->composite->height() != height)
    return nullptr;
  return entry->composite;
}

// Tells whether content is still moving and returns the image kept for that time. With
// settleFrames 3, a change gives stable 0, and the next three frames with the same content give 1,
// 2 and 3; at 3 moving is 0 and the image is let go. When missing is 1 the caller can supply the
// image through motionSet.
gfx::Ref<gfx::Image> BackdropCache::motionLookup(const std::string& key, const std::string& contentKey,
                                                 std::int32_t blur, std::int32_t keep, double surfaceKey) {
  double& moving = motionStatus_[0];
  double& missing = motionStatus_[1];
  moving = 0.0;
  missing = 0.0;
  BackdropContext& context = contextGet(surfaceKey);
  BackdropMotion* record = context.motion.find(key);
  const std::int32_t settle = limits_.settleFrames;
  // A key with no record from the frame before counts as settled, so its first appearance is not
  // taken for motion.
  std::int32_t stable = settle;
  if (record && record->lastFrame == context.frameCounter) {
    // Asked twice in one frame: the answer of the first stands.
    if (record->stable < settle) moving = 1.0;
    return nullptr;
  }
  if (record && record->lastFrame + 1 == context.frameCounter)
    stable = record->contentKey == contentKey ? std::min(settle, record->stable + 1) : 0;
  if (stable < settle) moving = 1.0;
  // An image is kept only while moving and at the same blur. One may be asked for only in the
  // frame of a change; if none was supplied then, later frames do not ask again.
  const bool kept = keep != 0 && stable < settle && record && record->blur == blur && (stable == 0 || record->image);
  if (record && !kept) record->image = nullptr;
  if (!record) record = &context.motion[key];
  record->lastFrame = context.frameCounter;
  record->contentKey = contentKey;
  record->blur = blur;
  record->stable = stable;
  if (!kept) return nullptr;
  if (!record->image) missing = 1.0;
  return record->image;
}

void BackdropCache::motionSet(const std::string& key, double surfaceKey, gfx::Image* image) {
  BackdropContext* context = contexts_.find(surfaceKey);
  BackdropMotion* record = context ? context->motion.find(key) : nullptr;
  // Motion images are not counted in totalBytes_, so evict does not see them; they go with their
  // record or once the content settles.
  if (record) record->image = gfx::Ref<gfx::Image>::retain(image);
}

void BackdropCache::advance(BackdropContext& context) {
  ++context.frameCounter;
  context.stamp = nextStamp();
  // Only records asked for in the frame just ended survive: going from 7 to 8, a record last used
  // in 6 is dropped.
  const std::uint64_t floor = context.frameCounter - 1;
  context.motion.eraseIf([floor](const std::string&, const BackdropMotion& m) { return m.lastFrame < floor; });
}

std::int32_t BackdropCache::frame(const CacheDamage* damage, double surfaceKey, double s) {
  BackdropContext* context = contexts_.find(surfaceKey);
  if (!context) return 0;
  advance(*context);
  // Each entry counts once, however many rules invalidate it.
  std::vector<std::string> invalidated;
  context->entries.forEach([&](const std::string& key, const BackdropEntry& e) {
    // Without damage information, or without its overall rectangle, nothing can be ruled out and
    // each entry is invalidated.
    bool hit = !damage || !damage->all;
    if (!hit) hit = meets(e, *damage->all, s) || (e.contentFlag && damage->content && meets(e, *damage->content, s));
    if (!hit && damage) {
      for (const CacheGlassContent& glass : damage->glass) {
        // A glass never invalidates the entry of its own content, and content damage leaves
        // entries that hold no content alone.
        if (key == numberKey(glass.key) || (glass.content && !e.contentFlag)) continue;
        if (meets(e, glass.rect, s)) {
          hit = true;
          break;
        }
      }
    }
    if (hit) invalidated.push_back(key);
  });
  // Removal waits until the walk has ended, as erasing would alter the map being walked. Entries
  // with a signature are only marked dirty, since lookup can still prove them valid.
  for (const std::string& key : invalidated) {
    BackdropEntry* entry = context->entries.find(key);
    if (entry->signature.empty()) removeEntry(*context, key);
    else entry->dirty |= 1;
  }
  return static_cast<std::int32_t>(invalidated.size());
}

}  // namespace tarvo::render::glass
