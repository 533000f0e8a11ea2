// Writer of binary property lists (bplist00). Every value becomes its own object;
// nothing is shared, so the object table is the tree in pre-order.
#include <bit>
#include <cstring>

#include "bplist.h"
#include "tarvo/unicode/utf.h"

namespace tarvo::plist {
namespace {

// Equals the reader's default maxDepth, and both count the top value as depth 0, so nesting
// accepted here reads back.
constexpr size_t kMaxDepth = 512;

// Borrows from the caller's tree, which must stay alive and unchanged until write is done. One of
// the two pointers is set.
struct Node {
  const Value* value = nullptr;      // an object of the tree, or
  const std::string* key = nullptr;  // a dictionary key (written as a string)
  std::vector<uint64_t> refs;        // children: array items, or dictionary keys then values
};

// Steps in powers of two, which writeInt needs for its marker: 0x10000 takes 4 bytes, not 3.
int bytesFor(uint64_t v) {
  if (v <= 0xFF) return 1;
  if (v <= 0xFFFF) return 2;
  if (v <= 0xFFFFFFFFull) return 4;
  return 8;
}

class Encoder {
 public:
  std::string error;

  // Appends v and everything below it to nodes_; a node's position there is its object number.
  // After a failure the list is incomplete and must not be written.
  bool collect(const Value& v, size_t depth) {
    if (depth > kMaxDepth) return fail("nesting deeper than 512 levels");
    size_t index = nodes_.size();
    nodes_.push_back({&v, nullptr, {}});
    if (v.is<Null>()) return fail("null is not a property-list value");
    if (auto* s = v.as<std::string>(); s && !unicode::validUtf8(*s)) return fail("string is not valid UTF-8");
    if (auto* a = v.as<Array>()) {
      std::vector<uint64_t> refs;
      refs.reserve(a->size());
      for (const Value& item : *a) {
        // The item's number is the list's size just before it is collected. For [[5], 6] the outer
        // array is 0, the inner 1, 5 is 2 and 6 is 3, so the outer references are 1 and 3.
        refs.push_back(nodes_.size());
        if (!collect(item, depth + 1)) return false;
      }
      // Looked up again by index, because the recursion may have reallocated nodes_.
      nodes_[index].refs = std::move(refs);
    } else if (auto* d = v.as<Dictionary>()) {
      std::vector<uint64_t> keys, values;
      for (const auto& [key, value] : *d) {
        if (!unicode::validUtf8(key)) return fail("dictionary key is not valid UTF-8");
        keys.push_back(nodes_.size());
        nodes_.push_back({nullptr, &key, {}});
      }
      // A second pass over the same unchanged dictionary keeps the order, so keys and values pair
      // up by position. {a: 1, b: 2} gives keys 1 and 2, values 3 and 4.
      for (const auto& [key, value] : *d) {
        values.push_back(nodes_.size());
        if (!collect(value, depth + 1)) return false;
      }
      keys.insert(keys.end(), values.begin(), values.end());
      nodes_[index].refs = std::move(keys);
    }
    return true;
  }

  std::vector<uint8_t> write() {
    out_.assign({'b', 'p', 'l', 'i', 's', 't', '0', '0'});
    // Set before any object is written, since arrays and dictionaries use it. With 256 nodes the
    // highest number is 255, which fits one byte; 257 nodes need two.
    refSize_ = bytesFor(nodes_.size() - 1);
    std::vector<uint64_t> offsets;
    offsets.reserve(nodes_.size());
    for (const Node& n : nodes_) {
      offsets.push_back(out_.size());
      if (n.key) writeString(*n.key);
      else writeValue(*n.value, n.refs);
    }
    uint64_t tableOffset = out_.size();
    // Offsets grow as objects are appended, so the last one is the largest.
    int offsetSize = bytesFor(offsets.empty() ? 0 : offsets.back());
    for (uint64_t off : offsets) writeBE(off, offsetSize);
    // The trailer's 32 bytes: six zeros, two sizes, then the object count, the top object (0, as
    // the root is collected first) and the table's offset.
    out_.insert(out_.end(), 6, 0);
    out_.push_back(uint8_t(offsetSize));
    out_.push_back(uint8_t(refSize_));
    writeBE(nodes_.size(), 8);
    writeBE(0, 8);
    writeBE(tableOffset, 8);
    return std::move(out_);
  }

 private:
  bool fail(const char* why) {
    error = why;
    return false;
  }

  void writeBE(uint64_t v, int bytes) {
    for (int i = bytes - 1; i >= 0; --i) out_.push_back(uint8_t(v >> (8 * i)));
  }

  void writeInt(int64_t v) {
    uint64_t u = uint64_t(v);
    // Shorter integers are read back as unsigned, so a negative number needs all 8 bytes: -1 in
    // one byte would return as 255.
    if (v < 0 || u > 0xFFFFFFFFull) {
      out_.push_back(0x13);
      writeBE(u, 8);
      return;
    }
    int bytes = bytesFor(u);
    out_.push_back(uint8_t(0x10 | std::countr_zero(unsigned(bytes))));
    writeBE(u, bytes);
  }

  void writeMarker(uint8_t type, uint64_t count) {
    // A count of exactly 15 also takes the long form, because that nibble marks a separate
    // integer. Twenty ASCII characters start with 0x5F 0x10 0x14.
    if (count < 15) {
      out_.push_back(uint8_t(type << 4 | count));
    } else {
      out_.push_back(uint8_t(type << 4 | 0x0F));
      writeInt(int64_t(count));
    }
  }

  void writeString(const std::string& s) {
    bool ascii = true;
    for (unsigned char c : s) ascii = ascii && c < 0x80;
    if (ascii) {
      writeMarker(0x5, s.size());
      out_.insert(out_.end(), s.begin(), s.end());
      return;
    }
    std::u16string units = unicode::utf8ToUtf16(s);
    // The count is in UTF-16 units, not characters: one outside the basic plane counts as two.
    writeMarker(0x6, units.size());
    for (char16_t u : units) writeBE(u, 2);
  }

  void writeValue(const Value& v, const std::vector<uint64_t>& refs) {
    if (auto* b = v.as<bool>()) {
      out_.push_back(*b ? 0x09 : 0x08);
    } else if (auto* i = v.as<int64_t>()) {
      writeInt(*i);
    } else if (auto* d = v.as<double>()) {
      out_.push_back(0x23);
      writeBE(std::bit_cast<uint64_t>(*d), 8);
    } else if (auto* s = v.as<std::string>()) {
      writeString(*s);
    } else if (auto* data = v.as<Data>()) {
      writeMarker(0x4, data->bytes.size());
      out_.insert(out_.end(), data->bytes.begin(), data->bytes.end());
    } else if (v.is<Array>()) {
      writeMarker(0xA, refs.size());
      for (uint64_t r : refs) writeBE(r, refSize_);
    } else if (v.is<Dictionary>()) {
      // refs holds keys and values together, while the marker counts pairs.
      writeMarker(0xD, refs.size() / 2);
      for (uint64_t r : refs) writeBE(r, refSize_);
    }
  }

  std::vector<Node> nodes_;
  std::vector<uint8_t> out_;
  int refSize_ = 1;
};

}  // namespace

std::optional<std::vector<uint8_t>> encodeBinary(const Value& value, std::string* error) {
  Encoder encoder;
  if (!encoder.collect(value, 0)) {
    if (error) *error = encoder.error;
    return std::nullopt;
  }
  return encoder.write();
}

}  // namespace tarvo::plist
