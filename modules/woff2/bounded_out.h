// Decoding output that grows the result buffer in place and never past the caller's limit.
#pragma once

#include <woff2/output.h>

#include <cstddef>
#include <cstdint>

#include "result_slot.h"

namespace tarvo::woff2codec {

class BoundedOut : public woff2::WOFF2Out {
 public:
  BoundedOut(uint32_t limit, ResultSlot& slot, const CodecMemory& memory)
      : limit_(limit), slot_(slot), memory_(memory) {}

  bool Write(const void* data, size_t size) override;  // appends at the result size
  bool Write(const void* data, size_t offset, size_t size) override;
  size_t Size() override { return slot_.size; }

  uint32_t capacity() const { return capacity_; }
  bool overflow() const { return overflow_; }
  bool allocationFailed() const { return allocationFailed_; }

 private:
  uint32_t limit_;
  uint32_t capacity_ = 0;  // bytes allocated for the result buffer
  uint8_t overflow_ = 0;
  uint8_t allocationFailed_ = 0;
  ResultSlot& slot_;
  const CodecMemory& memory_;
};

}  // namespace tarvo::woff2codec
