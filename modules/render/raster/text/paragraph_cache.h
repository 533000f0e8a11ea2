// Shaped text that paragraphs of one font collection share: a paragraph whose text, styles,
// break data and shaping switches equal those of one shaped before takes a copy of that
// result instead of shaping again. Paint-only settings (colours, decorations, the local
// baseline scale) are not part of the key.
#pragma once

#include "text/paragraph.h"

#include <cstddef>
#include <list>
#include <memory>
#include <unordered_map>
#include <vector>

namespace tarvo::render::text {

// What shaping produced for one paragraph, before any line is broken.
struct ShapedText {
  std::vector<uint8_t> levels;
  std::vector<uint8_t> graphemeBoundary;
  std::vector<ShapedRun> runs;
  std::vector<Cluster> clusters;
  std::vector<int> clusterOfUnit;
  std::vector<uint32_t> unresolved;
};

// Everything shaping reads: the text, its style blocks and placeholders as far as they shape,
// the paragraph's direction and locale, the script's break data and the shaping switches.
struct ParagraphCacheKey {
  ParagraphCacheKey(const std::u16string& text, const std::vector<StyleBlock>& blocks,
                    const std::vector<Placeholder>& placeholders, const ParagraphStyle& style,
                    const ClientBreaks& client);
  bool operator==(const ParagraphCacheKey& other) const;

  std::u16string text;
  std::vector<StyleBlock> blocks;
  std::vector<Placeholder> placeholders;
  TextDirection direction;
  std::string locale;
  ShapingSwitchKey switches;
  ClientBreaks client;
  size_t hash = 0;
};

class ParagraphCache {
 public:
  static constexpr size_t kMaxEntries = 128;

  // The shaped text stored under the key, or null; a hit makes the entry the newest.
  std::shared_ptr<const ShapedText> find(const ParagraphCacheKey& key);
  // Stores a result, dropping the least recently used entry beyond the limit.
  void store(ParagraphCacheKey key, std::shared_ptr<const ShapedText> shaped);
  // Forgets every entry: the faces a collection offers have changed.
  void reset();
  // Off: nothing is found and nothing stored (entries already kept are dropped).
  void turnOn(bool on);
  bool isOn() const { return on_; }

  size_t count() const { return entries_.size(); }
  size_t hits() const { return hits_; }
  size_t misses() const { return misses_; }

 private:
  struct KeyHash {
    size_t operator()(const ParagraphCacheKey* key) const { return key->hash; }
  };
  struct KeyEqual {
    bool operator()(const ParagraphCacheKey* a, const ParagraphCacheKey* b) const { return *a == *b; }
  };
  struct Entry {
    ParagraphCacheKey key;
    std::shared_ptr<const ShapedText> shaped;
  };
  std::list<Entry> entries_;  // newest first
  std::unordered_map<const ParagraphCacheKey*, std::list<Entry>::iterator, KeyHash, KeyEqual> index_;
  size_t hits_ = 0, misses_ = 0;
  bool on_ = true;
};

}  // namespace tarvo::render::text
