/*
 * Converts graph values to and from one block of bytes: a four-byte payload size, then the value
 * as a tag byte followed by its content. Arrays and objects store a count and then their parts, so
 * writing and reading both recurse. The encoder and the Reader must agree on tags and order, so a
 * change to one needs the same change in the other.
 */
#include "anim/node_value_codec.h"

#include <cstring>
#include <string>

namespace tarvo::render::anim {
namespace {

void put(std::vector<std::uint8_t>& out, const void* data, std::size_t size) {
  const auto* bytes = static_cast<const std::uint8_t*>(data);
  out.insert(out.end(), bytes, bytes + size);
}
// Shifts fix the order as low byte first, whatever the machine's own order.
void putU32(std::vector<std::uint8_t>& out, std::uint32_t v) {
  const std::uint8_t bytes[4] = {std::uint8_t(v), std::uint8_t(v >> 8), std::uint8_t(v >> 16), std::uint8_t(v >> 24)};
  put(out, bytes, 4);
}
void putString(std::vector<std::uint8_t>& out, const std::string& s) {
  putU32(out, static_cast<std::uint32_t>(s.size()));
  put(out, s.data(), s.size());
}

void encodeInto(std::vector<std::uint8_t>& out, const NodeValue& v) {
  out.push_back(static_cast<std::uint8_t>(v.kind));
  switch (v.kind) {
    case value_kind::kNumber: {
      std::uint64_t bits;
      std::memcpy(&bits, &v.number, 8);
      putU32(out, static_cast<std::uint32_t>(bits));
      putU32(out, static_cast<std::uint32_t>(bits >> 32));
      break;
    }
    case value_kind::kString: putString(out, v.string); break;
    case value_kind::kArray:
      putU32(out, static_cast<std::uint32_t>(v.array.size()));
      for (const NodeValue& item : v.array) encodeInto(out, item);
      break;
    case value_kind::kObject:
      putU32(out, static_cast<std::uint32_t>(v.object.size()));
      for (const auto& [key, member] : v.object) {
        putString(out, key);
        encodeInto(out, member);
      }
      break;
    default: break;
  }
}

// Reads forward through a block it does not own. Each step checks the bytes left before touching
// them and reports false when they run out.
class Reader {
 public:
  Reader(const std::uint8_t* at, std::size_t size) : at_(at), end_(at + size) {}
  bool u8(std::uint8_t& v) {
    if (end_ - at_ < 1) return false;
    v = *at_++;
    return true;
  }
  bool u32(std::uint32_t& v) {
    if (end_ - at_ < 4) return false;
    v = std::uint32_t(at_[0]) | std::uint32_t(at_[1]) << 8 | std::uint32_t(at_[2]) << 16 | std::uint32_t(at_[3]) << 24;
    at_ += 4;
    return true;
  }
  bool f64(double& v) {
    if (end_ - at_ < 8) return false;
    std::memcpy(&v, at_, 8);
    at_ += 8;
    return true;
  }
  bool string(std::string& s) {
    std::uint32_t n;
    // The length is checked against the remaining bytes before anything is copied.
    if (!u32(n) || static_cast<std::size_t>(end_ - at_) < n) return false;
    s.assign(reinterpret_cast<const char*>(at_), n);
    at_ += n;
    return true;
  }
  bool value(NodeValue& v, int depth) {
    // Limits the recursion, so deeply nested input is refused before it can use up the stack.
    if (depth > kMaxValueDepth) return false;
    std::uint8_t tag;
    if (!u8(tag)) return false;
    v.kind = tag;
    std::uint32_t count;
    switch (tag) {
      case value_kind::kUndefined: return true;
      case value_kind::kNumber: return f64(v.number);
      case value_kind::kString: return string(v.string);
      case value_kind::kArray:
        // Every element takes at least its tag byte.
        if (!u32(count) || static_cast<std::size_t>(end_ - at_) < count) return false;
        v.array.resize(count);
        for (NodeValue& item : v.array)
          if (!value(item, depth + 1)) return false;
        return true;
      case value_kind::kObject:
        // A member needs at least five bytes, four for the key length and one for the tag, so a
        // larger count cannot be valid. Checking before the resize also bounds the allocation by
        // the input's size.
        if (!u32(count) || static_cast<std::size_t>(end_ - at_) < count) return false;
        v.object.resize(count);
        for (auto& [key, member] : v.object)
          if (!string(key) || !value(member, depth + 1)) return false;
        return true;
      default: return false;
    }
  }
  bool done() const { return at_ == end_; }

 private:
  const std::uint8_t* at_;
  const std::uint8_t* end_;
};

}  // namespace

std::vector<std::uint8_t> encodeValue(const NodeValue& value) {
  // Four bytes are held free for the size, known only after encoding. A number takes a tag and
  // eight bytes, so its size field says 9 and the block has 13 bytes.
  std::vector<std::uint8_t> out(4, 0);
  encodeInto(out, value);
  const auto size = static_cast<std::uint32_t>(out.size() - 4);
  for (int i = 0; i < 4; ++i) out[static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(size >> (8 * i));
  return out;
}

bool decodeValue(const std::uint8_t* block, std::size_t size, NodeValue& out) {
  Reader header(block, size);
  std::uint32_t payload;
  // The header read fails for blocks under four bytes, so the subtraction is reached only when it
  // cannot wrap.
  if (!header.u32(payload) || payload != size - 4) return false;
  Reader reader(block + 4, payload);
  out = NodeValue{};
  // Bytes left over after the value make the block invalid. On failure, out may hold a partly read
  // value.
  return reader.value(out, 0) && reader.done();
}

}  // namespace tarvo::render::anim
