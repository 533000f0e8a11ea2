/*
 * Copies decoded bytes into the result slot's buffer and enlarges it on demand; a refused write
 * sets a flag and leaves the slot and the capacity as they were.
 */
#include "bounded_out.h"

#include <algorithm>
#include <cstring>

namespace tarvo::woff2codec {
namespace {

constexpr uint32_t kMinimumCapacity = 65536;

}  // namespace

bool BoundedOut::Write(const void* data, size_t size) { return Write(data, slot_.size, size); }

bool BoundedOut::Write(const void* data, size_t offset, size_t size) {
  // Comparing size with the room left avoids the wrap offset + size could have, and keeps end
  // within 32 bits.
  if (offset > limit_ || size > limit_ - offset) {
    overflow_ = 1;
    return false;
  }
  const uint32_t end = static_cast<uint32_t>(offset + size);
  if (end > capacity_) {
    // Grow by half at least, from 64 KiB, but never past the limit (which end is within).
    uint64_t grown = std::max<uint64_t>(end, uint64_t{capacity_} + capacity_ / 2);
    grown = std::min<uint64_t>(std::max<uint64_t>(grown, kMinimumCapacity), limit_);
    auto* buffer = static_cast<uint8_t*>(memory_.reallocate(slot_.address, static_cast<size_t>(grown)));
    if (buffer == nullptr) {
      allocationFailed_ = 1;
      return false;
    }
    // realloc leaves added bytes undefined; zeroed, they make a skipped range read as zeros.
    std::memset(buffer + capacity_, 0, static_cast<size_t>(grown - capacity_));
    slot_.address = buffer;
    capacity_ = static_cast<uint32_t>(grown);
  }
  if (size > 0) std::memcpy(slot_.address + offset, data, size);
  slot_.size = std::max(slot_.size, end);
  return true;
}

}  // namespace tarvo::woff2codec
