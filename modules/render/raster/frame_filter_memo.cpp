// Filtered layers' outputs kept between frames under their inputs.
#include "frame_filter_memo.h"

#include <algorithm>
#include <cstring>
#include <type_traits>

namespace tarvo::raster::detail {

namespace {

// Appends the object bytes of value, so keys match by bit pattern: 0.0f and -0.0f give different
// words.
template <class T>
void put(std::vector<uint8_t>& words, const T& value) {
  static_assert(std::is_trivially_copyable_v<T>);
  const auto* bytes = reinterpret_cast<const uint8_t*>(&value);
  words.insert(words.end(), bytes, bytes + sizeof(T));
}

size_t rowBytesOf(const FilterRun& run) { return size_t(run.area.width()) * 4; }

// The kept rows are packed while the run's rows may have a wider stride, so each row is compared
// alone, without its padding. The size check comes first, so memcmp cannot read past the end of
// kept.
bool samePixels(const FilterRun& run, const std::vector<uint8_t>& kept) {
  const size_t row = rowBytesOf(run);
  if (kept.size() != row * size_t(run.area.height())) return false;
  for (int y = 0; y < run.area.height(); ++y)
    if (std::memcmp(run.pixels + size_t(y) * run.rowBytes, kept.data() + size_t(y) * row, row) != 0) return false;
  return true;
}

}  // namespace

// A filter holding a colour filter, blender, shader or real input gets no key, because the words
// would not tell what those hold. Each list is preceded by its length, so values cannot slide from
// one list into the next and still match.
std::optional<std::vector<uint8_t>> FilterMemo::wordsOf(const FilterRun& run) {
  const ImageFilterNode& f = run.filter;
  if (f.colorFilter || f.blender || f.shader || run.area.isEmpty()) return std::nullopt;
  // Null input slots are accepted; their number goes into the key below.
  for (const auto& input : f.inputs)
    if (input) return std::nullopt;
  std::vector<uint8_t> words;
  put(words, f.kind);
  put(words, f.numbers.size());
  for (float n : f.numbers) put(words, n);
  put(words, f.words.size());
  for (uint32_t w : f.words) put(words, w);
  put(words, f.inputs.size());
  put(words, run.area);
  put(words, run.bgra);
  put(words, run.matrix.values());
  put(words, run.limit);
  return words;
}

bool FilterMemo::find(const FilterRun& run, FilterBytes* out, ScratchBytes* scratch) {
  const std::optional<std::vector<uint8_t>> words = wordsOf(run);
  if (!words) return false;
  for (Entry& entry : entries_) {
    // The short key is compared before the pixels, so the long comparison runs only for an entry
    // of the same filter and area.
    if (entry.words != *words || !samePixels(run, entry.pixels)) continue;
    entry.used = ++clock_;
    out->bounds = entry.output.bounds;
    out->channels = entry.output.channels;
    const size_t size = entry.output.bytes.size();
    // The output is copied, so the entry stays whole for later finds whatever the caller does with
    // its buffer.
    out->bytes = scratch ? scratch->take(size) : std::vector<uint8_t>(size);
    std::memcpy(out->bytes.data(), entry.output.bytes.data(), size);
    return true;
  }
  return false;
}

void FilterMemo::keep(const FilterRun& run, const FilterBytes& output) {
  std::optional<std::vector<uint8_t>> words = wordsOf(run);
  if (!words) return;
  const size_t row = rowBytesOf(run), pixelBytes = row * size_t(run.area.height());
  const size_t wanted = pixelBytes + output.bytes.size();
  // Leaving before the eviction loop means an output too large to keep costs no existing entry its
  // place.
  if (wanted > limitBytes_) return;
  size_t held = 0;
  for (const Entry& entry : entries_) held += entry.bytes();
  // The buffers of the last entry to go are reused, as a frame whose layer changed would
  // otherwise allocate and fault in megabytes again.
  Entry made;
  // Evicts by least recent use. With a limit of 16 MB, 12 held and 6 wanted, 18 is too much;
  // dropping an oldest entry of 5 leaves 7 + 6 = 13, which fits. Since wanted alone is within the
  // limit, the loop ends at an empty list at the latest.
  while (!entries_.empty() && (entries_.size() >= kMaxEntries || held + wanted > limitBytes_)) {
    auto oldest = std::min_element(entries_.begin(), entries_.end(),
                                   [](const Entry& a, const Entry& b) { return a.used < b.used; });
    // bytes() reads the vectors' sizes, so it must be taken before the moves below empty them.
    held -= oldest->bytes();
    made.pixels = std::move(oldest->pixels);
    made.output.bytes = std::move(oldest->output.bytes);
    entries_.erase(oldest);
  }
  made.words = std::move(*words);
  made.pixels.resize(pixelBytes);
  for (int y = 0; y < run.area.height(); ++y)
    std::memcpy(made.pixels.data() + size_t(y) * row, run.pixels + size_t(y) * run.rowBytes, row);
  made.output.bounds = output.bounds;
  made.output.channels = output.channels;
  made.output.bytes.assign(output.bytes.begin(), output.bytes.end());
  made.used = ++clock_;
  entries_.push_back(std::move(made));
}

}  // namespace tarvo::raster::detail
