// Reading the script's input blocks in step: a stream of 32-bit words and a stream of f64
// values, each with the end of the memory it may be read from, so that counts that promise more
// than the block holds end the call with a clear message instead of reading past it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

#include "anim/anim_failure.h"

namespace tarvo::render::anim {

template <typename T>
class InputStream {
 public:
  // what names the stream in failure messages ("program integer block", ...).
  InputStream(const char* what, const void* begin, const void* end)
      : what_(what), at_(static_cast<const unsigned char*>(begin)), end_(static_cast<const unsigned char*>(end)) {}

  T next() {
    if (at_ == nullptr || end_ < at_ || static_cast<std::size_t>(end_ - at_) < sizeof(T))
      animFail("the %s ends after %zu elements, before what its counts describe", what_, read_);
    T value;
    std::memcpy(&value, at_, sizeof(T));
    at_ += sizeof(T);
    ++read_;
    return value;
  }
  // A count or length: negative is refused.
  std::int32_t count(const char* name) {
    const std::int32_t value = static_cast<std::int32_t>(next());
    if (value < 0) animFail("the %s gives %s %d, a negative count", what_, name, value);
    return value;
  }
  // Refuses a count of items of perItem elements each that the rest of the block cannot hold,
  // before anything is sized by it.
  void expect(std::int32_t items, std::size_t perItem, const char* name) {
    if (static_cast<std::size_t>(items) * perItem > remaining())
      animFail("the %s gives %s %d, more than the %zu elements left in it", what_, name, items, remaining());
  }
  std::size_t remaining() const {
    return at_ == nullptr || end_ < at_ ? 0 : static_cast<std::size_t>(end_ - at_) / sizeof(T);
  }
  std::size_t read() const { return read_; }

 private:
  const char* what_;
  const unsigned char* at_;
  const unsigned char* end_;
  std::size_t read_ = 0;
};

using WordStream = InputStream<std::int32_t>;
using DoubleStream = InputStream<double>;

}  // namespace tarvo::render::anim
