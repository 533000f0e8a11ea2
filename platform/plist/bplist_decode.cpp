// Reader of binary property lists (bplist00). The input comes from another process,
// so every offset, count and reference is checked before it is followed; shared
// objects are expanded into copies under a budget, and a reference back into an
// object that is still being read is a cycle.
#include <bit>
#include <cstring>

#include "bplist.h"
#include "tarvo/unicode/utf.h"

namespace tarvo::plist {
namespace {

// Also the lowest offset at which an object or the offset table may start.
constexpr size_t kHeaderSize = 8;
constexpr size_t kTrailerSize = 32;

// Thrown from any depth of the reading and caught in decodeBinary, which turns it into the error
// text.
struct Failure {
  std::string why;
};

class Decoder {
 public:
  // With the default limits, 100 bytes of input give a budget of 100 * 16 + 1048576 = 1050176
  // bytes.
  Decoder(std::span<const uint8_t> bytes, DecodeLimits limits)
      : b_(bytes), limits_(limits), byteBudget_(bytes.size() * limits.maxExpansion + (size_t(1) << 20)) {}

  Value decodeAll() {
    if (b_.size() < kHeaderSize + kTrailerSize) throw Failure{"too short for a binary property list"};
    if (std::memcmp(b_.data(), "bplist00", kHeaderSize) != 0) throw Failure{"not a bplist00 property list"};
    // Trailer layout: six bytes not read here, the offset size, the reference size, then three
    // 8-byte numbers for the object count, the top object and the table's offset.
    const uint8_t* t = b_.data() + b_.size() - kTrailerSize;
    offsetSize_ = t[6];
    refSize_ = t[7];
    uint64_t count = be(t + 8, 8), top = be(t + 16, 8);
    tableOffset_ = be(t + 24, 8);
    // Has to come before the count check, which divides by offsetSize_; be can also hold no more
    // than 8 bytes.
    if (offsetSize_ < 1 || offsetSize_ > 8 || refSize_ < 1 || refSize_ > 8)
      throw Failure{"bad integer sizes in the trailer"};
    uint64_t tableEnd = b_.size() - kTrailerSize;
    if (tableOffset_ < kHeaderSize || tableOffset_ > tableEnd) throw Failure{"offset table out of range"};
    // Dividing avoids a product that could wrap. A table from 80 to 100 with 2-byte entries holds
    // at most 10 objects. The bound also lets offsetOf read its entry unchecked and limits the
    // size of reading_.
    if (count == 0 || count > (tableEnd - tableOffset_) / offsetSize_)
      throw Failure{"object count does not fit the offset table"};
    if (top >= count) throw Failure{"top object out of range"};
    count_ = count;
    reading_.assign(count, false);
    return object(top, 0);
  }

 private:
  static uint64_t be(const uint8_t* p, size_t n) {
    uint64_t v = 0;
    for (size_t i = 0; i < n; ++i) v = v << 8 | p[i];
    return v;
  }

  // Bytes [pos, pos + n) must lie in the object area.
  const uint8_t* take(uint64_t pos, uint64_t n) const {
    // Written as a subtraction because pos + n could wrap past 64 bits and seem to fit.
    if (pos > tableOffset_ || n > tableOffset_ - pos) throw Failure{"object runs past the object area"};
    return b_.data() + pos;
  }

  // Needs index < count_; decodeAll checks this for the top object and refsAt for each reference.
  uint64_t offsetOf(uint64_t index) const {
    uint64_t off = be(b_.data() + tableOffset_ + index * offsetSize_, offsetSize_);
    if (off < kHeaderSize || off >= tableOffset_) throw Failure{"object offset out of range"};
    return off;
  }

  // An integer object at pos; returns it and moves pos past it.
  int64_t integerAt(uint64_t& pos) const {
    uint8_t marker = *take(pos, 1);
    if (marker >> 4 != 0x1) throw Failure{"expected an integer"};
    unsigned n = marker & 0x0F;
    if (n > 4) throw Failure{"bad integer size"};
    // The low four bits hold the power of two: 0x10 is followed by one byte, 0x12 by four, 0x14 by
    // sixteen.
    uint64_t size = uint64_t(1) << n;
    const uint8_t* p = take(pos + 1, size);
    pos += 1 + size;
    if (size == 16) {
      // 128-bit integers: accepted only while the value fits 64 signed bits.
      uint64_t hi = be(p, 8), lo = be(p + 8, 8);
      // The high half must be pure sign extension: all zeros over a non-negative low half, or all
      // ones over a negative one.
      bool fits = (hi == 0 && lo <= uint64_t(INT64_MAX)) || (hi == ~uint64_t(0) && lo > uint64_t(INT64_MAX));
      if (!fits) throw Failure{"integer out of range"};
      return int64_t(lo);
    }
    uint64_t v = be(p, size);
    return int64_t(v);  // 1, 2 and 4 bytes are unsigned; 8 bytes are two's complement
  }

  // Leaves pos at the first byte of the contents. A low nibble below 15 is the count itself; 15
  // means an integer object follows, so 0x5F 0x10 0x14 starts a string of 20 bytes.
  uint64_t countAt(uint8_t marker, uint64_t& pos) const {
    uint64_t c = marker & 0x0F;
    pos += 1;
    if (c != 0x0F) return c;
    int64_t v = integerAt(pos);
    if (v < 0) throw Failure{"negative length"};
    return uint64_t(v);
  }

  // Charges `n` produced string or data bytes against the budget.
  void spend(uint64_t n) {
    // Checked before subtracting, as the unsigned budget would otherwise wrap to a huge value.
    if (n > byteBudget_) throw Failure{"too many bytes"};
    byteBudget_ -= n;
  }

  std::vector<uint64_t> refsAt(uint64_t pos, uint64_t n) const {
    // Bounds n before the multiplication and the allocation below, so a forged count can neither
    // wrap nor reserve huge memory.
    if (n > (tableOffset_ - std::min(pos, tableOffset_)) / refSize_)
      throw Failure{"references run past the object area"};
    const uint8_t* p = take(pos, n * refSize_);
    std::vector<uint64_t> refs(n);
    for (uint64_t i = 0; i < n; ++i) {
      refs[i] = be(p + i * refSize_, refSize_);
      if (refs[i] >= count_) throw Failure{"reference to a missing object"};
    }
    return refs;
  }

  // Reads one object and, recursively, its children. The value count rises on each visit, so an
  // object shared by ten parents is charged ten times. Flags in reading_ stay set after a throw,
  // which is harmless as the decoder is then discarded.
  Value object(uint64_t index, size_t depth) {
    if (depth > limits_.maxDepth) throw Failure{"nesting too deep"};
    if (produced_++ >= limits_.maxValues) throw Failure{"too many values"};
    if (reading_[index]) throw Failure{"cyclic reference"};
    uint64_t pos = offsetOf(index);
    uint8_t marker = *take(pos, 1);
    switch (marker >> 4) {
      case 0x0:
        if (marker == 0x08) return Value(false);
        if (marker == 0x09) return Value(true);
        break;
      case 0x1: return Value(integerAt(pos));
      case 0x2: {
        unsigned n = marker & 0x0F;
        if (n == 2) return Value(double(std::bit_cast<float>(uint32_t(be(take(pos + 1, 4), 4)))));
        if (n == 3) return Value(std::bit_cast<double>(be(take(pos + 1, 8), 8)));
        throw Failure{"bad real size"};
      }
      case 0x4: {
        uint64_t n = countAt(marker, pos);
        const uint8_t* p = take(pos, n);
        spend(n);
        return Value(Data{std::vector<uint8_t>(p, p + n)});
      }
      case 0x5: {
        uint64_t n = countAt(marker, pos);
        const uint8_t* p = take(pos, n);
        // Bytes from 0x80 up are not refused but read as Latin-1: 0xE9 becomes "é", two bytes in
        // UTF-8. Hence the budget is charged with the converted size.
        std::u16string latin(p, p + n);  // ASCII strings: one byte a character
        std::string text = unicode::utf16ToUtf8(latin);
        spend(text.size());
        return Value(std::move(text));
      }
      case 0x6: {
        uint64_t n = countAt(marker, pos);
        // Keeps n * 2 from wrapping before take sees it.
        if (n > tableOffset_ / 2) throw Failure{"object runs past the object area"};
        const uint8_t* p = take(pos, n * 2);
        std::u16string units(n, u'\0');
        for (uint64_t i = 0; i < n; ++i) units[i] = char16_t(be(p + 2 * i, 2));
        std::string text = unicode::utf16ToUtf8(units);
        spend(text.size());
        return Value(std::move(text));
      }
      case 0xA: {
        uint64_t n = countAt(marker, pos);
        std::vector<uint64_t> refs = refsAt(pos, n);
        // Set just while the children are read. An array referring twice to object 1 gets two
        // copies, but one referring to itself finds its own flag set and fails.
        reading_[index] = true;
        Array items;
        items.reserve(n);
        for (uint64_t r : refs) items.push_back(object(r, depth + 1));
        reading_[index] = false;
        return Value(std::move(items));
      }
      case 0xD: {
        uint64_t n = countAt(marker, pos);
        if (n > UINT64_MAX / 2) throw Failure{"references run past the object area"};
        std::vector<uint64_t> refs = refsAt(pos, n * 2);
        reading_[index] = true;
        Dictionary dict;
        for (uint64_t i = 0; i < n; ++i) {
          // All keys come before all values: with n = 2 the references are key 0, key 1, value 0,
          // value 1. A repeated key keeps the last value.
          Value key = object(refs[i], depth + 1);
          auto* k = key.as<std::string>();
          if (!k) throw Failure{"dictionary key is not a string"};
          dict.insert_or_assign(std::move(*k), object(refs[n + i], depth + 1));
        }
        reading_[index] = false;
        return Value(std::move(dict));
      }
    }
    // Reached by markers without a case, such as dates, and by 0x0 markers other than the two
    // booleans.
    char buf[64];
    std::snprintf(buf, sizeof buf, "unsupported object type 0x%02x", marker);
    throw Failure{buf};
  }

  std::span<const uint8_t> b_;
  DecodeLimits limits_;
  unsigned offsetSize_ = 0, refSize_ = 0;
  uint64_t tableOffset_ = 0, count_ = 0;
  size_t produced_ = 0;
  uint64_t byteBudget_;
  std::vector<bool> reading_;
};

}  // namespace

std::optional<Value> decodeBinary(std::span<const uint8_t> bytes, std::string* error, DecodeLimits limits) {
  try {
    return Decoder(bytes, limits).decodeAll();
  } catch (const Failure& f) {
    if (error) *error = f.why;
    return std::nullopt;
  }
}

}  // namespace tarvo::plist
