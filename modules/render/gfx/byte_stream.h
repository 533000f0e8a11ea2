#pragma once

#include <cstdint>
#include <cstring>
#include <vector>

namespace tarvo::gfx {

// Little-endian, 4-byte aligned writer for the flat streams (display lists, command
// buffers, serialised pictures). wasm32 and x86-64 are both little-endian, so values
// are copied as they are.
class ByteWriter {
 public:
  explicit ByteWriter(std::vector<uint8_t>& out) : out_(out) {}
  size_t size() const { return out_.size(); }
  void u32(uint32_t v) { put(&v, 4); }
  void i32(int32_t v) { put(&v, 4); }
  void f32(float v) { put(&v, 4); }
  void floats(const float* v, size_t n) { put(v, n * 4); }
  void u32s(const uint32_t* v, size_t n) { put(v, n * 4); }
  void bytes(const void* p, size_t n) {
    put(p, n);
    while (out_.size() % 4) out_.push_back(0);
  }
  // Reserves a u32 to patch later (sizes known only after the payload).
  size_t reserveU32() {
    size_t at = out_.size();
    u32(0);
    return at;
  }
  void patchU32(size_t at, uint32_t v) { std::memcpy(out_.data() + at, &v, 4); }

 private:
  void put(const void* p, size_t n) {
    size_t at = out_.size();
    out_.resize(at + n);
    if (n) std::memcpy(out_.data() + at, p, n);
  }
  std::vector<uint8_t>& out_;
};

// Reader over a byte span; a read past the end yields zeros and marks the reader failed,
// so a malformed stream is detected once, at the end, instead of at every call.
class ByteReader {
 public:
  ByteReader(const uint8_t* data, size_t size) : data_(data), size_(size) {}
  bool ok() const { return ok_; }
  void fail() { ok_ = false; }
  size_t offset() const { return at_; }
  size_t remaining() const { return ok_ ? size_ - at_ : 0; }
  bool atEnd() const { return at_ == size_; }
  void seek(size_t at) {
    if (at > size_) ok_ = false;
    else at_ = at;
  }
  uint32_t u32() { return get<uint32_t>(); }
  int32_t i32() { return get<int32_t>(); }
  float f32() { return get<float>(); }
  void floats(float* out, size_t n) { many(out, n); }
  void u32s(uint32_t* out, size_t n) { many(out, n); }
  // Points at n bytes in place (then skips the padding); null when they are not there.
  const uint8_t* bytes(size_t n) {
    if (!ok_ || n > size_ - at_) {
      ok_ = false;
      return nullptr;
    }
    const uint8_t* p = data_ + at_;
    at_ += n;
    size_t pad = (4 - at_ % 4) % 4;
    if (pad > size_ - at_) ok_ = false;
    else at_ += pad;
    return p;
  }

 private:
  // n values in one copy when they are all there (a glyph run's ids and pens); otherwise
  // one at a time, so a short stream yields the values it has, then zeros.
  template <typename T>
  void many(T* out, size_t n) {
    if (ok_ && n <= (size_ - at_) / sizeof(T)) {
      if (n) std::memcpy(out, data_ + at_, n * sizeof(T));
      at_ += n * sizeof(T);
      return;
    }
    for (size_t i = 0; i < n; ++i) out[i] = get<T>();
  }
  template <typename T>
  T get() {
    T v{};
    if (!ok_ || sizeof(T) > size_ - at_) {
      ok_ = false;
      return v;
    }
    std::memcpy(&v, data_ + at_, sizeof(T));
    at_ += sizeof(T);
    return v;
  }
  const uint8_t* data_;
  size_t size_;
  size_t at_ = 0;
  bool ok_ = true;
};

}  // namespace tarvo::gfx
