// The backdrop cache: blurred backdrops (and the drawn glass) kept across frames per surface,
// under text keys the renderer chooses. Damage of an entry's region invalidates it; an entry
// that carries a backdrop signature is only marked and survives a lookup with an equal
// signature. A motion table per surface tells whether a backdrop is still changing.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "gfx/image.h"
#include "glass/backdrop_signature.h"
#include "glass/glass_programs.h"
#include "glass/insertion_map.h"

namespace tarvo::render::glass {

struct BackdropEntry {
  gfx::Ref<gfx::Image> backdrop, composite;
  gfx::Ref<gfx::Image> extra[2];  // the renderer's
  double kept = 0;                // the renderer's
  BackdropSignature signature;
  std::uint8_t dirty = 0;
  std::string secondKey, compositeKey;
  double scale = 0;
  std::int32_t x = 0, y = 0, width = 0, height = 0;
  std::uint8_t contentFlag = 0, variant = 0;
  std::uint64_t stamp = 0;
};

struct BackdropMotion {
  std::uint64_t lastFrame = 0;
  std::string contentKey;
  gfx::Ref<gfx::Image> image;
  std::int32_t blur = 0;
  std::int32_t stable = 0;
};

struct BackdropContext {
  InsertionMap<std::string, BackdropEntry> entries;
  InsertionMap<std::string, BackdropMotion> motion;
  std::uint64_t frameCounter = 0;
  std::uint64_t stamp = 0;
};

// What a frame pass reads of the surface's damage: the whole damage and the damage of
// content-flagged regions (absent when not valid), and the keyed glass-content list.
struct CacheDamageRect {
  double left = 0, top = 0, right = 0, bottom = 0;
};
struct CacheGlassContent {
  double key = 0;
  std::uint8_t content = 0;
  CacheDamageRect rect;
};
struct CacheDamage {
  std::optional<CacheDamageRect> all, content;
  std::vector<CacheGlassContent> glass;
};

struct BackdropLimits {
  std::int32_t maxContexts = 0, maxEntries = 0, maxBytes = 0, settleFrames = 0;
};

class BackdropCache {
 public:
  // Fatal unless every limit is positive.
  void configure(const BackdropLimits& limits);
  const BackdropLimits& limits() const { return limits_; }

  // The frame pass of a surface: null damage for "no accumulator" (every entry goes).
  std::int32_t frame(const CacheDamage* damage, double key, double scale);
  void dispose(double key) { removeContext(key); }
  void clear();

  BackdropContext& contextGet(double key);
  // Retained for the caller, or null.
  gfx::Ref<gfx::Image> lookup(const std::string& key, const std::string& secondKey, std::uint8_t variant,
                              const BackdropSignature* signature, double surfaceKey);
  bool store(const std::string& key, const std::string& secondKey, std::int32_t x, std::int32_t y, std::int32_t width,
             std::int32_t height, double surfaceKey, gfx::Image* image, double scale, std::uint8_t contentFlag,
             std::uint8_t variant, const BackdropSignature* signature);
  bool compositeStore(const std::string& key, const std::string& compositeKey, double surfaceKey, gfx::Image* image);
  // The sharp and narrow views an entry that carries a signature keeps beside its backdrop,
  // with the narrow amount; their bytes replace the old ones in the total and least recently
  // used entries are evicted as after a store. False when the entry does not exist.
  bool keepViews(const std::string& key, double surfaceKey, gfx::Image* sharp, gfx::Image* narrow, double amount);
  gfx::Ref<gfx::Image> compositeLookup(const std::string& key, const std::string& compositeKey, std::int32_t width,
                                       std::int32_t height, double surfaceKey);
  gfx::Ref<gfx::Image> motionLookup(const std::string& key, const std::string& contentKey, std::int32_t blur,
                                    std::int32_t keep, double surfaceKey);
  void motionSet(const std::string& key, double surfaceKey, gfx::Image* image);

  // Script-visible: +0 moving, +8 missing.
  double* motionStatus() { return motionStatus_; }
  double scale() const { return scale_; }
  std::uint64_t totalBytes() const { return totalBytes_; }
  std::uint64_t useCounter() const { return useCounter_; }
  const BackdropContext* context(double surfaceKey) const { return contexts_.find(surfaceKey); }
  std::size_t contextCount() const { return contexts_.size(); }

 private:
  std::uint64_t nextStamp() { return ++useCounter_; }
  void removeEntry(BackdropContext& context, const std::string& key);
  void evict(BackdropContext& context);
  // Advances the context's frame and forgets motion records not looked up for two frames.
  void advance(BackdropContext& context);
  void removeContext(double key);

  InsertionMap<double, BackdropContext, DoubleKeyHash> contexts_;
  std::uint64_t totalBytes_ = 0;
  std::uint64_t useCounter_ = 0;
  double motionStatus_[2] = {0, 0};
  double scale_ = 1.0;
  BackdropLimits limits_;
};

}  // namespace tarvo::render::glass
