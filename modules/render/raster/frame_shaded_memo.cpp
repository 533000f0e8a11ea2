// Program-shaded colours kept between frames under their inputs.
#include "frame_shaded_memo.h"

#include <algorithm>
#include <atomic>
#include <utility>
#include <cstring>

namespace tarvo::raster::detail {

namespace {

// Images that pass have the same level-0 byte count, which lets equals measure one image and read
// that many bytes from both.
bool sameKind(const RasterImage& a, const RasterImage& b) {
  return a.width() == b.width() && a.height() == b.height() && a.floatTexels() == b.floatTexels() &&
         a.alphaOnly() == b.alphaOnly();
}

// The level-0 texels' bytes.
std::pair<const uint8_t*, size_t> texelBytes(const RasterImage& image) {
  // Four channels are counted for every image, alpha-only ones too: 100 by 50 texels are 20000
  // bytes, or 80000 as floats.
  const RasterImage::Level level = image.level(0);
  const size_t texels = size_t(image.width()) * size_t(image.height()) * 4;
  if (level.f32) return {reinterpret_cast<const uint8_t*>(level.f32), texels * sizeof(float)};
  return {level.rgba, texels};
}

// A piece of the pixels one task compares: large enough to outweigh handing it over.
constexpr size_t kComparedPiece = size_t(128) << 10;

size_t bytesOf(const RasterImage& image) {
  return size_t(image.width()) * size_t(image.height()) * 4 * (image.floatTexels() ? sizeof(float) : 1);
}

}  // namespace

// Values are keyed by their bytes, so floats match only when their bits do.
template <class T>
void ShadedInputs::put(const T& value) {
  static_assert(std::is_trivially_copyable_v<T>);
  const auto* bytes = reinterpret_cast<const uint8_t*>(&value);
  words_.insert(words_.end(), bytes, bytes + sizeof(T));
}

// The area stays out of the words because keep needs it to size the colour store; sameDraw
// compares it separately.
ShadedInputs::ShadedInputs(const ShaderNode& shader, const gfx::Matrix& ctm, const PremulColor& paint, bool keepRange,
                           const IRect& area)
    : area_(area) {
  put(ctm.values());
  put(paint.r), put(paint.g), put(paint.b), put(paint.a);
  put(keepRange);
  add(shader, 0);
}

// Every field the colours read, one after another; a node's children follow it, each
// announced by its depth, so trees of different shapes never write the same words. An image
// is a place in the image list, compared by its pixels.
void ShadedInputs::add(const ShaderNode& node, int depth) {
  put(depth);
  put(node.kind);
  put(node.local.values());
  put(node.color.r), put(node.color.g), put(node.color.b), put(node.color.a);
  put(node.tile), put(node.tileY);
  // The length goes before the values, here and for the lists below, so a value cannot pass from
  // one list to the next unnoticed.
  put(node.stops.size());
  for (const UnpremulColor& c : node.stops) put(c.r), put(c.g), put(c.b), put(c.a);
  put(node.positions.size());
  for (float p : node.positions) put(p);
  put(node.geometry);
  put(node.image != nullptr);
  // Images are listed in the order the tree is walked. With equal words, the image at a given
  // place in both lists therefore belongs to the same node of both trees.
  if (node.image) images_.push_back(node.image);
  put(node.sampling.filter), put(node.sampling.mipmap), put(node.sampling.useCubic);
  put(node.sampling.cubicB), put(node.sampling.cubicC);
  put(node.kernel);
  put(node.uniforms.size());
  words_.insert(words_.end(), node.uniforms.begin(), node.uniforms.end());
  put(node.mode);
  put(node.noise.turbulence), put(node.noise.frequencyX), put(node.noise.frequencyY), put(node.noise.octaves);
  put(node.noise.seed), put(node.noise.tileWidth), put(node.noise.tileHeight);
  put(node.children.size());
  for (const auto& child : node.children) {
    // Null children leave a mark, so a child in the first slot differs from the same child in the
    // second.
    put(child != nullptr);
    if (child) add(*child, depth + 1);
  }
}

// Compares everything but the texels. A draw whose image has new content of the same size and
// format still counts as the same draw, which is what worthKeeping looks for.
bool ShadedInputs::sameDraw(const ShadedInputs& other) const {
  if (area_.left != other.area_.left || area_.top != other.area_.top || area_.right != other.area_.right ||
      area_.bottom != other.area_.bottom || words_ != other.words_ || images_.size() != other.images_.size())
    return false;
  for (size_t i = 0; i < images_.size(); ++i)
    if (!sameKind(*images_[i], *other.images_[i])) return false;
  return true;
}

// sameDraw must pass first: it makes the image lists equally long and each pair equal in size, as
// the loops below assume.
bool ShadedInputs::equals(const ShadedInputs& other, WorkerPool* pool) const {
  if (!sameDraw(other)) return false;
  struct Span {
    const uint8_t *a, *b;
    size_t bytes;
  };
  std::vector<Span> pieces;
  for (size_t i = 0; i < images_.size(); ++i) {
    const RasterImage &a = *images_[i], &b = *other.images_[i];
    if (&a == &b) continue;
    // An image a program reads through two children (a glass's sharp view, also its
    // probe) is compared once.
    bool compared = false;
    // Only a repeated pair can be skipped; the same image set against a different partner still
    // has to be compared.
    for (size_t j = 0; j < i && !compared; ++j)
      compared = images_[j] == images_[i] && other.images_[j] == other.images_[i];
    if (compared) continue;
    const auto [pa, bytes] = texelBytes(a);
    const uint8_t* pb = texelBytes(b).first;
    // For example, 1000 by 1000 byte texels are 4000000 bytes: 30 pieces of 131072 and a last one
    // of 67840.
    for (size_t at = 0; at < bytes; at += kComparedPiece)
      pieces.push_back({pa + at, pb + at, std::min(kComparedPiece, bytes - at)});
  }
  std::atomic<bool> differ{false};
  const auto compare = [&](int index, int) {
    const Span& s = pieces[size_t(index)];
    // The flag only goes from false to true and guards no other data, so relaxed order is enough.
    // A task that reads it late merely compares one piece more.
    if (!differ.load(std::memory_order_relaxed) && std::memcmp(s.a, s.b, s.bytes) != 0)
      differ.store(true, std::memory_order_relaxed);
  };
  if (pool && pieces.size() > 1) pool->run(int(pieces.size()), compare);
  else
    for (size_t i = 0; i < pieces.size(); ++i) compare(int(i), 0);
  return !differ.load();
}

// An image listed twice is counted twice, so the sum can exceed the memory really held.
size_t ShadedInputs::imageBytes() const {
  size_t bytes = 0;
  for (const auto& image : images_) bytes += bytesOf(*image);
  return bytes;
}

// The colours returned belong to the entry. A later keep may evict it and reuse its store, so the
// pointer must not be held past that.
const PremulColor* ShadedMemo::find(const ShadedInputs& inputs, WorkerPool* pool) {
  for (Entry& entry : entries_)
    if (entry.inputs.equals(inputs, pool)) {
      entry.used = ++clock_;
      return entry.colors.data();
    }
  return nullptr;
}

// False only when the same draw missed before with other pixels, a sign that its images are
// changing. A first miss gives true; a next one with new pixels gives false; a third with the
// second's pixels gives true again.
bool ShadedMemo::worthKeeping(ShadedInputs inputs, WorkerPool* pool) {
  auto last = std::find_if(misses_.begin(), misses_.end(), [&](const ShadedInputs& m) { return m.sameDraw(inputs); });
  // Worked out before the erase, which invalidates last.
  const bool still = last == misses_.end() || last->equals(inputs, pool);
  if (last != misses_.end()) misses_.erase(last);
  // New misses go to the back, and a repeated draw moves there, so the front is the one that
  // missed longest ago.
  if (misses_.size() >= kMaxEntries) misses_.erase(misses_.begin());
  misses_.push_back(std::move(inputs));
  return still;
}

// Returns a store for the caller to fill, or null when the draw cannot be kept. The entry can be
// found at once, so all its colours must be written before the next find.
PremulColor* ShadedMemo::keep(ShadedInputs inputs) {
  const size_t count = size_t(std::max(inputs.area().width(), 0)) * size_t(std::max(inputs.area().height(), 0));
  size_t held = 0;
  // Misses hold their images too, so these count against the limit. They are not evicted here, so
  // if they and the new entry exceed it together, dropping entries could not help and none is
  // dropped.
  for (const ShadedInputs& miss : misses_) held += miss.imageBytes();
  const size_t wanted = count * sizeof(PremulColor) + inputs.imageBytes();
  if (count == 0 || held + wanted > limitBytes_) return nullptr;
  for (const Entry& entry : entries_) held += entry.bytes();
  // The store of the last entry to go is reused: a dock's rows are megabytes that would
  // otherwise be allocated and faulted in on every frame whose inputs changed.
  std::vector<PremulColor> store;
  while (!entries_.empty() && (entries_.size() >= kMaxEntries || held + wanted > limitBytes_)) {
    auto oldest = std::min_element(entries_.begin(), entries_.end(),
                                   [](const Entry& a, const Entry& b) { return a.used < b.used; });
    held -= oldest->bytes();
    store = std::move(oldest->colors);
    entries_.erase(oldest);
  }
  // A reused store still has an earlier draw's colours in it; resize sets only the elements it
  // adds.
  store.resize(count);
  entries_.push_back(Entry{std::move(inputs), std::move(store), ++clock_});
  return entries_.back().colors.data();
}

}  // namespace tarvo::raster::detail
