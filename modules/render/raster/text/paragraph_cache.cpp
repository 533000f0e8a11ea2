/*
 * Keeps recently shaped text in a list ordered by use, with a hash index that points at the keys
 * inside the list's entries. A key hashes part of what it holds and compares the rest on lookup,
 * so equal hashes alone never make a hit. Because the index holds pointers, an entry has to be in
 * the list before it is indexed and leave the index before it is destroyed.
 */
#include "text/paragraph_cache.h"

#include <functional>

namespace tarvo::render::text {

namespace {

void mix(size_t& h, size_t value) { h ^= value + 0x9e3779b97f4a7c15ull + (h << 6) + (h >> 2); }

bool sameBreaks(const ClientBreaks& a, const ClientBreaks& b) {
  // The flags are compared too, since an empty list that was supplied differs from one that was
  // not.
  if (a.hasWords != b.hasWords || a.hasGraphemes != b.hasGraphemes || a.hasLines != b.hasLines) return false;
  if (a.words != b.words || a.graphemes != b.graphemes || a.lines.size() != b.lines.size()) return false;
  for (size_t i = 0; i < a.lines.size(); ++i) {
    if (a.lines[i].position != b.lines[i].position || a.lines[i].hard != b.lines[i].hard) return false;
  }
  return true;
}

bool shapeAlike(const TextStyle& a, const TextStyle& b) {
  return a.isPlaceholder == b.isPlaceholder && a.shapesLike(b);
}

}  // namespace

ParagraphCacheKey::ParagraphCacheKey(const std::u16string& text, const std::vector<StyleBlock>& blocks,
                                     const std::vector<Placeholder>& placeholders, const ParagraphStyle& style,
                                     const ClientBreaks& client)
    : text(text),
      blocks(blocks),
      placeholders(placeholders),
      direction(style.textDirection),
      locale(style.textStyle.locale),
      switches(ShapingSwitchKey::of(style)),
      client(client) {
  // The hash takes in only some of the style and just the number of breaks; operator== settles
  // what it leaves out. A field compared there may be missing here, but not the reverse, or equal
  // keys could hash apart.
  hash = std::hash<std::u16string>()(text);
  mix(hash, switches.hash());
  mix(hash, size_t(direction));
  mix(hash, std::hash<std::string>()(locale));
  for (const auto& block : blocks) {
    mix(hash, block.start);
    mix(hash, block.end);
    mix(hash, std::hash<float>()(block.style.fontSize));
    for (const auto& family : block.style.fontFamilies) mix(hash, std::hash<std::string>()(family));
  }
  mix(hash, placeholders.size());
  mix(hash, client.lines.size() + client.words.size() + client.graphemes.size());
}

bool ParagraphCacheKey::operator==(const ParagraphCacheKey& other) const {
  if (hash != other.hash || text != other.text || direction != other.direction || locale != other.locale ||
      !(switches == other.switches) || blocks.size() != other.blocks.size() ||
      placeholders.size() != other.placeholders.size() || !sameBreaks(client, other.client)) {
    return false;
  }
  for (size_t i = 0; i < blocks.size(); ++i) {
    const StyleBlock &a = blocks[i], &b = other.blocks[i];
    if (a.start != b.start || a.end != b.end || !shapeAlike(a.style, b.style)) return false;
  }
  for (size_t i = 0; i < placeholders.size(); ++i) {
    const Placeholder &a = placeholders[i], &b = other.placeholders[i];
    if (a.textIndex != b.textIndex || a.style.width != b.style.width || a.style.height != b.style.height ||
        a.style.alignment != b.style.alignment || a.style.baseline != b.style.baseline ||
        a.style.baselineOffset != b.style.baselineOffset || !shapeAlike(a.textStyle, b.textStyle)) {
      return false;
    }
  }
  return true;
}

std::shared_ptr<const ShapedText> ParagraphCache::find(const ParagraphCacheKey& key) {
  if (!on_) return nullptr;
  auto it = index_.find(&key);
  if (it == index_.end()) {
    ++misses_;
    return nullptr;
  }
  ++hits_;
  // Splicing relinks the node without moving it, so the iterator and the key pointer in the index
  // stay valid.
  entries_.splice(entries_.begin(), entries_, it->second);
  return it->second->shaped;
}

void ParagraphCache::store(ParagraphCacheKey key, std::shared_ptr<const ShapedText> shaped) {
  if (!on_) return;
  if (auto it = index_.find(&key); it != index_.end()) {
    // The old key stays, because the index points at it; only the result is replaced.
    it->second->shaped = std::move(shaped);
    entries_.splice(entries_.begin(), entries_, it->second);
    return;
  }
  entries_.push_front(Entry{std::move(key), std::move(shaped)});
  index_.emplace(&entries_.front().key, entries_.begin());
  while (entries_.size() > kMaxEntries) {
    // Erasing hashes and compares through the key pointer, so it must come before pop_back
    // destroys the key.
    index_.erase(&entries_.back().key);
    entries_.pop_back();
  }
}

void ParagraphCache::reset() {
  index_.clear();
  entries_.clear();
}

void ParagraphCache::turnOn(bool on) {
  on_ = on;
  if (!on) reset();
}

}  // namespace tarvo::render::text
