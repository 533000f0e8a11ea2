// Writes LLVM bitstreams record by record, so tests can build exactly the AIR modules (and
// the malformed ones) that a case needs.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace metalair::testing {

using Bytes = std::vector<std::uint8_t>;

// Packs values into bytes starting at the lowest bit, so a field may straddle bytes; bit_ counts
// the bits written so far.
class BitWriter {
 public:
  void fixed(std::uint64_t value, unsigned width) {
    for (unsigned i = 0; i < width; ++i, ++bit_) {
      if (bit_ % 8 == 0) bytes_.push_back(0);
      if ((value >> i) & 1) bytes_.back() |= std::uint8_t(1u << (bit_ % 8));
    }
  }
  void vbr(std::uint64_t value, unsigned width) {
    // Each chunk holds width - 1 payload bits, low ones first, and its top bit says that more
    // follow. With width 6, 77 becomes 45 (13 plus the flag 32) and then 2.
    const std::uint64_t limit = std::uint64_t(1) << (width - 1);
    while (value >= limit) {
      fixed((value & (limit - 1)) | limit, width);
      value >>= width - 1;
    }
    fixed(value, width);
  }
  void align32() {
    while (bit_ % 32) fixed(0, 1);
  }
  std::size_t bit() const { return bit_; }
  Bytes& bytes() { return bytes_; }

 private:
  Bytes bytes_;
  std::size_t bit_ = 0;
};

class StreamWriter {
 public:
  explicit StreamWriter(std::uint32_t magic = 0xDEC04342) { w_.fixed(magic, 32); }

  void enter(std::uint64_t block_id, unsigned width = 4) {
    w_.fixed(1, width_);
    w_.vbr(block_id, 8);
    w_.vbr(width, 4);
    w_.align32();
    // The outer width and abbreviation count are saved because both are local to a block;
    // length_at is the byte position of the length word.
    open_.push_back(Open{width_, w_.bit() / 8, abbrevs_});
    w_.fixed(0, 32);  // length in words, filled in by end()
    width_ = width;
    abbrevs_ = 0;
  }

  void end() {
    w_.fixed(0, width_);
    w_.align32();
    const Open open = open_.back();
    open_.pop_back();
    // The length leaves out its own four bytes: a word at byte 8 in a 16-byte stream gives (16 - 8
    // - 4) / 4 = 1.
    const std::size_t words = (w_.bit() / 8 - open.length_at - 4) / 4;
    for (int i = 0; i < 4; ++i) w_.bytes()[open.length_at + i] = std::uint8_t(words >> (8 * i));
    width_ = open.width;
    abbrevs_ = open.abbrevs;
  }

  void record(std::uint64_t code, const std::vector<std::uint64_t>& ops) {
    w_.fixed(3, width_);
    w_.vbr(code, 6);
    w_.vbr(ops.size(), 6);
    for (const auto op : ops) w_.vbr(op, 6);
  }

  // A record whose operands are followed by a blob, written through an abbreviation.
  void blob_record(std::uint64_t code, const std::vector<std::uint64_t>& ops, std::string_view blob) {
    w_.fixed(2, width_);
    // The definition has two operands beyond ops: the literal code in front and the blob at the
    // end.
    w_.vbr(ops.size() + 2, 5);
    w_.fixed(1, 1);
    w_.vbr(code, 8);
    for (std::size_t i = 0; i < ops.size(); ++i) {
      w_.fixed(0, 1);
      w_.fixed(2, 3);
      w_.vbr(6, 5);
    }
    w_.fixed(0, 1);
    w_.fixed(5, 3);
    // Ids 0 to 3 mean end, enter, define and unabbreviated record, so a block's own abbreviations
    // start at 4. Definitions written through raw() are not counted here.
    const std::uint64_t id = 4 + abbrevs_++;
    w_.fixed(id, width_);
    for (const auto op : ops) w_.vbr(op, 6);
    w_.vbr(blob.size(), 6);
    w_.align32();
    for (const char c : blob) w_.fixed(std::uint8_t(c), 8);
    w_.align32();
  }

  void text_record(std::uint64_t code, std::string_view text) {
    std::vector<std::uint64_t> ops;
    // The cast keeps bytes above 0x7F from being sign-extended into huge operands.
    for (const char c : text) ops.push_back(std::uint8_t(c));
    record(code, ops);
  }

  Bytes finish() {
    while (!open_.empty()) end();
    w_.align32();
    return w_.bytes();
  }

  BitWriter& raw() { return w_; }
  unsigned width() const { return width_; }

 private:
  struct Open {
    unsigned width;
    std::size_t length_at;
    std::uint64_t abbrevs;
  };
  BitWriter w_;
  // Ids are two bits wide outside any block.
  unsigned width_ = 2;
  std::uint64_t abbrevs_ = 0;
  std::vector<Open> open_;
};

}  // namespace metalair::testing
