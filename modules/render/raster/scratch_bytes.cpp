/*
 * Recycles large vectors through a mutex-guarded spare list: taking one moves the tightest fit
 * out, so the caller alone owns it until giving it back, when the list is trimmed again.
 */
#include "scratch_bytes.h"

#include <algorithm>
#include <cstring>

namespace tarvo::raster {

std::vector<uint8_t> ScratchBytes::take(size_t size) {
  std::vector<uint8_t> out;
  if (size >= kSmallest) {
    std::lock_guard lock(mutex_);
    // An index equal to the list's size means nothing fits yet.
    size_t best = spare_.size();
    for (size_t i = 0; i < spare_.size(); ++i)
      if (spare_[i].capacity() >= size && (best == spare_.size() || spare_[i].capacity() < spare_[best].capacity()))
        best = i;
    if (best < spare_.size()) {
      out = std::move(spare_[best]);
      spare_.erase(spare_.begin() + ptrdiff_t(best));
    }
  }
  // A reused vector already has the capacity, so this does not reallocate it; only bytes past its
  // old size are zeroed.
  out.resize(size);
  return out;
}

std::vector<uint8_t> ScratchBytes::takeZeroed(size_t size) {
  std::vector<uint8_t> out = take(size);
  std::memset(out.data(), 0, out.size());
  return out;
}

void ScratchBytes::give(std::vector<uint8_t>&& bytes) {
  // Judged by capacity, as take() matches; a smaller buffer stays with the caller.
  if (bytes.capacity() < kSmallest) return;
  std::vector<uint8_t> kept = std::move(bytes);
  bytes = {};
  std::lock_guard lock(mutex_);
  spare_.push_back(std::move(kept));
  // Largest first; what does not fit the limits goes.
  std::sort(spare_.begin(), spare_.end(), [](const auto& a, const auto& b) { return a.capacity() > b.capacity(); });
  size_t held = 0, keep = 0;
  while (keep < spare_.size() && keep < kKeep && held + spare_[keep].capacity() <= kKeepBytes)
    held += spare_[keep++].capacity();
  spare_.resize(keep);
}

}  // namespace tarvo::raster
