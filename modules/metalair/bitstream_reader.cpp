/*
 * Decodes an LLVM bitstream into a tree of blocks and records. parse_bitstream strips an optional
 * wrapper and hands the rest to Reader, which moves one bit cursor forward through the stream.
 * Each abbreviation id read goes to dispatch, which enters a block, stores an abbreviation or
 * decodes a record; blocks recurse through the same path. Abbreviations registered by block 0
 * apply to blocks entered later, so the order of the stream matters. The steps return false on
 * failure, and the first message is kept for the caller.
 */
#include "bitstream_reader.h"

#include <map>
#include <optional>

namespace metalair {
namespace {

constexpr std::uint32_t kWrapperMagic = 0x0B17C0DE;
constexpr unsigned kTopLevelAbbrevWidth = 2;
constexpr int kMaxBlockDepth = 32;  // LLVM nests four deep; this bounds the recursion

// Ids from 4 upwards select an abbreviation, with id 4 meaning the first in the current list.
enum AbbrevId : std::uint64_t { kEndBlock = 0, kEnterSubblock = 1, kDefineAbbrev = 2, kUnabbrevRecord = 3 };
enum class OpKind { Literal, Fixed, Vbr, Array, Char6, Blob };

// value stays 0 and is not read for Array, Char6 and Blob.
struct AbbrevOp {
  OpKind kind;
  std::uint64_t value;  // literal value, or field width
};
using Abbrev = std::vector<AbbrevOp>;

// Assembling the word byte by byte makes it independent of the host's byte order and of p's
// alignment.
std::uint32_t le32(const std::uint8_t* p) {
  return std::uint32_t(p[0]) | std::uint32_t(p[1]) << 8 | std::uint32_t(p[2]) << 16 | std::uint32_t(p[3]) << 24;
}

class Reader {
 public:
  explicit Reader(std::span<const std::uint8_t> stream)
      : data_(stream.data()),
        bits_(std::uint64_t(stream.size()) * 8),
        budget_(2 * std::uint64_t(stream.size()) * 8 + 4096) {}

  bool read_top_level(std::vector<BitElement>& out) {
    // Needs a stream of at least 4 bytes, which parse_bitstream ensures; otherwise the cursor
    // would start past the end and remaining() would wrap.
    pos_ = 32;  // past the signature
    while (pos_ < bits_) {
      std::uint64_t id;
      if (!fixed(kTopLevelAbbrevWidth, id)) return false;
      if (id == kEndBlock) {
        // Zero padding after the last block is tolerated; anything else is not.
        if (rest_is_zero()) return true;
        return fail("Unexpected operand 0");
      }
      if (!dispatch(id, ~std::uint64_t(0), kTopLevelAbbrevWidth, top_abbrevs_, out, 0)) return false;
    }
    return true;
  }

  const std::string& error() const { return error_; }

 private:
  // Keeps the first message, as it is closest to the cause, and returns false so that callers can
  // fail and return in one statement.
  bool fail(std::string message) {
    if (error_.empty()) error_ = std::move(message);
    return false;
  }

  bool rest_is_zero() const {
    for (std::uint64_t p = pos_; p < bits_; ++p) {
      if ((data_[p >> 3] >> (p & 7)) & 1) return false;
    }
    return true;
  }

  // The subtraction is unsigned, so whatever advances pos_ must first check that it stays within
  // bits_.
  std::uint64_t remaining() const { return bits_ - pos_; }

  // Gathers the field from the lowest bit up, at most one byte per step. With the cursor at bit 5
  // of a byte and width 6, it takes the top 3 bits of that byte, then the low 3 bits of the next
  // and places them above. Width 0 gives 0.
  bool fixed(unsigned width, std::uint64_t& out) {
    if (width > 64) return fail("integer out of range (likely due to misparsing the format)");
    if (remaining() < width) return fail("buffer overflow");
    std::uint64_t v = 0;
    unsigned got = 0;
    while (got < width) {
      const unsigned offset = unsigned(pos_ & 7);
      const unsigned take = std::min(8u - offset, width - got);
      const std::uint64_t chunk = (data_[pos_ >> 3] >> offset) & ((1u << take) - 1);
      v |= chunk << got;
      got += take;
      pos_ += take;
    }
    out = v;
    return true;
  }

  // Each chunk carries width - 1 bits, lowest first, and its top bit says that another follows. At
  // width 4, the chunks 11 and 2 give 3 + (2 << 3) = 19. The width must be at least 2, or a chunk
  // would have no room for payload.
  bool vbr(unsigned width, std::uint64_t& out) {
    const std::uint64_t high = std::uint64_t(1) << (width - 1);
    std::uint64_t result = 0;
    unsigned shift = 0;
    while (true) {
      std::uint64_t chunk;
      if (!fixed(width, chunk)) return false;
      const std::uint64_t payload = chunk & (high - 1);
      // Shifting back shows whether bits were lost off the top. Zero payloads are let through, and
      // the test of shift comes first because shifting a 64-bit value by 64 or more is undefined.
      if (payload != 0 && (shift >= 64 || (payload << shift) >> shift != payload)) return fail("vbr overflow");
      if (shift < 64) result |= payload << shift;
      if (!(chunk & high)) break;
      shift += width - 1;
      // Bounds a run of chunks that carry only zeros and continuation bits.
      if (shift > 70) return fail("vbr overflow");
    }
    out = result;
    return true;
  }

  // Rounds up to a multiple of 32 bits: 33 becomes 64, and 64 stays.
  bool align32() {
    const std::uint64_t aligned = (pos_ + 31) & ~std::uint64_t(31);
    if (aligned > bits_) return fail("bad alignment");
    pos_ = aligned;
    return true;
  }

  // The budget is shared by the whole stream and never refilled. It limits output that costs few
  // input bits, such as a short record whose abbreviation is a long list of literals.
  bool spend(std::uint64_t units) {
    if (units > budget_) return fail("buffer overflow");
    budget_ -= units;
    return true;
  }

  // Handles one id other than kEndBlock, which callers take out first. Should an id below 4 reach
  // the default case, id - 4 would wrap to a huge number and be refused.
  bool dispatch(std::uint64_t id, std::uint64_t block_id, unsigned width, std::vector<Abbrev>& abbrevs,
                std::vector<BitElement>& out, int depth) {
    switch (id) {
      case kEnterSubblock: return enter_subblock(out, depth);
      case kDefineAbbrev: {
        Abbrev abbrev;
        if (!define_abbrev(abbrev)) return false;
        abbrevs.push_back(std::move(abbrev));
        return true;
      }
      case kUnabbrevRecord: {
        BitElement record;
        if (!unabbreviated(record)) return false;
        out.push_back(std::move(record));
        return true;
      }
      default: {
        if (id - 4 >= abbrevs.size()) {
          const std::string where = block_id == ~std::uint64_t(0) ? "top level" : std::to_string(block_id);
          return fail("no such abbreviation `" + std::to_string(id) + "` in block `" + where + "`");
        }
        BitElement record;
        if (!abbreviated(abbrevs[id - 4], record)) return false;
        out.push_back(std::move(record));
        return true;
      }
    }
  }

  bool enter_subblock(std::vector<BitElement>& out, int depth) {
    std::uint64_t block_id, width, length_words;
    if (!vbr(8, block_id) || !vbr(4, width) || !align32() || !fixed(32, length_words)) return false;
    // The four reserved ids, 0 to 3, need two bits.
    if (width < 2) return fail("abbreviation width `" + std::to_string(width) + "` is too small");
    if (width > 32) return fail("integer out of range (likely due to misparsing the format)");
    // Elements at the top level have depth 0, so 32 nested blocks are accepted and a 33rd is
    // refused.
    if (depth + 1 > kMaxBlockDepth) return fail("nested block " + std::to_string(block_id));
    // Block 0 adds no element to the tree; it fills block_info_ for the blocks that follow.
    if (block_id == 0) return block_info(unsigned(width));
    if (!spend(1)) return false;
    BitElement block;
    block.is_block = true;
    block.id = block_id;
    if (!read_block(block_id, unsigned(width), block.elements, depth + 1)) return false;
    out.push_back(std::move(block));
    return true;
  }

  bool read_block(std::uint64_t block_id, unsigned width, std::vector<BitElement>& out, int depth) {
    std::vector<Abbrev> abbrevs;
    // Works on a copy, so that abbreviations defined inside the block end with it. Registered ones
    // come first: if there are two, they get ids 4 and 5, and the first local definition gets 6.
    if (const auto found = block_info_.find(block_id); found != block_info_.end()) abbrevs = found->second;
    while (true) {
      // Tested ahead of fixed so that the message names the unfinished block instead of a plain
      // overflow.
      if (remaining() < width) return fail("missing end block for `" + std::to_string(block_id) + "`");
      std::uint64_t id;
      if (!fixed(width, id)) return false;
      if (id == kEndBlock) return align32();
      if (!dispatch(id, block_id, width, abbrevs, out, depth)) return false;
    }
  }

  bool block_info(unsigned width) {
    // The block that definitions are registered for. Record 1 sets it, and a definition before any
    // such record is an error.
    std::optional<std::uint64_t> current;
    while (true) {
      if (remaining() < width) return fail("missing end block for `0`");
      std::uint64_t id;
      if (!fixed(width, id)) return false;
      switch (id) {
        case kEndBlock: return align32();
        case kEnterSubblock: return fail("nested block in block info");
        case kDefineAbbrev: {
          Abbrev abbrev;
          if (!define_abbrev(abbrev)) return false;
          if (!current) return fail("missing SETBID");
          block_info_[*current].push_back(std::move(abbrev));
          break;
        }
        case kUnabbrevRecord: {
          BitElement record;
          if (!unabbreviated(record)) return false;
          if (record.id == 1) {
            if (record.ops.empty()) return fail("invalid block info record `1`");
            current = record.ops[0];
          } else if (record.id != 2 && record.id != 3) {
            return fail("invalid block info record `" + std::to_string(record.id) + "`");
          }
          break;
        }
        default: return fail("no such abbreviation `" + std::to_string(id) + "` in block `0`");
      }
    }
  }

  bool define_abbrev(Abbrev& abbrev) {
    std::uint64_t count;
    if (!vbr(5, count)) return false;
    if (count == 0) return fail("invalid abbreviation");
    if (count > remaining()) return fail("buffer overflow");
    if (!spend(count)) return false;
    for (std::uint64_t i = 0; i < count; ++i) {
      std::uint64_t literal;
      if (!fixed(1, literal)) return false;
      if (literal) {
        std::uint64_t value;
        if (!vbr(8, value)) return false;
        abbrev.push_back({OpKind::Literal, value});
        continue;
      }
      std::uint64_t encoding;
      if (!fixed(3, encoding)) return false;
      switch (encoding) {
        case 1:
        case 2: {
          std::uint64_t width;
          if (!vbr(5, width)) return false;
          // Storing it as a literal also keeps it from being an array's element, where it would
          // let a huge count use no bits.
          if (width == 0) {  // a zero-width field always reads 0
            abbrev.push_back({OpKind::Literal, 0});
            break;
          }
          if (encoding == 1 && width > 64) return fail("integer out of range (likely due to misparsing the format)");
          if (encoding == 2 && (width > 32)) return fail("integer out of range (likely due to misparsing the format)");
          if (encoding == 2 && width < 2) return fail("invalid abbreviation");
          abbrev.push_back({encoding == 1 ? OpKind::Fixed : OpKind::Vbr, width});
          break;
        }
        case 3: abbrev.push_back({OpKind::Array, 0}); break;
        case 4: abbrev.push_back({OpKind::Char6, 0}); break;
        case 5: abbrev.push_back({OpKind::Blob, 0}); break;
        default: return fail("Unexpected operand " + std::to_string(encoding));
      }
    }
    // The code comes first; an array is followed by exactly its element encoding; a blob ends it.
    const std::size_t n = abbrev.size();
    if (abbrev[0].kind == OpKind::Array || abbrev[0].kind == OpKind::Blob) return fail("invalid abbreviation");
    for (std::size_t i = 1; i < n; ++i) {
      if (abbrev[i].kind == OpKind::Array) {
        // The array has to be second to last: with three operands it may stand at index 1 only,
        // where 1 + 2 equals 3. abbreviated relies on this when it reads the operand after the
        // array.
        if (i + 2 != n) return fail("invalid abbreviation");
        const OpKind element = abbrev[i + 1].kind;
        if (element != OpKind::Fixed && element != OpKind::Vbr && element != OpKind::Char6) {
          return fail("invalid abbreviation");
        }
        break;
      }
      if (abbrev[i].kind == OpKind::Blob && i + 1 != n) return fail("invalid abbreviation");
    }
    return true;
  }

  bool unabbreviated(BitElement& record) {
    std::uint64_t count;
    if (!vbr(6, record.id) || !vbr(6, count)) return false;
    // An operand takes at least 6 bits, so this bounds count by the input left before resize
    // allocates memory, and keeps count + 1 from overflowing.
    if (count > remaining() / 6) return fail("buffer overflow");
    if (!spend(count + 1)) return false;
    record.ops.resize(count);
    for (auto& op : record.ops) {
      if (!vbr(6, op)) return false;
    }
    return true;
  }

  bool scalar(const AbbrevOp& op, std::uint64_t& out) {
    switch (op.kind) {
      case OpKind::Literal: out = op.value; return true;
      case OpKind::Fixed: return fixed(unsigned(op.value), out);
      case OpKind::Vbr: return vbr(unsigned(op.value), out);
      case OpKind::Char6: {
        std::uint64_t v;
        if (!fixed(6, v)) return false;
        static const char* table = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789._";
        // The 64 characters cover all values of 6 bits; 0 gives 'a' and 26 gives 'A', stored as
        // character codes.
        out = std::uint8_t(table[v]);
        return true;
      }
      default: return fail("invalid abbreviation");
    }
  }

  // The first operand of the abbreviation gives the record's id, and the others append to its
  // operands or set its blob.
  bool abbreviated(const Abbrev& abbrev, BitElement& record) {
    if (!spend(1)) return false;
    if (!scalar(abbrev[0], record.id)) return false;
    for (std::size_t i = 1; i < abbrev.size(); ++i) {
      const AbbrevOp& op = abbrev[i];
      if (op.kind == OpKind::Array) {
        std::uint64_t count;
        if (!vbr(6, count)) return false;
        // Enough as a bound because each element takes at least one bit, given the element kinds
        // define_abbrev accepts.
        if (count > remaining()) return fail("buffer overflow");
        if (!spend(count)) return false;
        const AbbrevOp& element = abbrev[i + 1];
        record.ops.reserve(record.ops.size() + count);
        for (std::uint64_t k = 0; k < count; ++k) {
          std::uint64_t v;
          if (!scalar(element, v)) return false;
          record.ops.push_back(v);
        }
        break;
      }
      if (op.kind == OpKind::Blob) {
        std::uint64_t length;
        if (!vbr(6, length) || !align32()) return false;
        // Dividing the remaining bits avoids the overflow that length · 8 could cause.
        if (length > remaining() / 8) return fail("buffer overflow");
        record.has_blob = true;
        // The span points into the input bytes without copying, so they must outlive any use of
        // it. align32 has put the cursor on a byte boundary, which makes pos_ >> 3 exact.
        record.blob = std::span<const std::uint8_t>(data_ + (pos_ >> 3), std::size_t(length));
        pos_ += length * 8;
        return align32();
      }
      if (!spend(1)) return false;
      std::uint64_t v;
      if (!scalar(op, v)) return false;
      record.ops.push_back(v);
    }
    return true;
  }

  const std::uint8_t* data_;
  std::uint64_t bits_;
  std::uint64_t pos_ = 0;
  std::uint64_t budget_;  // records and operands the tree may hold, so forged abbreviations cannot balloon it
  std::string error_;
  std::vector<Abbrev> top_abbrevs_;
  std::map<std::uint64_t, std::vector<Abbrev>> block_info_;
};

AirError invalid_signature(std::uint64_t value) {
  return air_error("invalid signature (magic number): 0x" + lower_hex(value));
}

}  // namespace

AirOutcome<BitstreamContents> parse_bitstream(std::span<const std::uint8_t> bytes) {
  if (bytes.size() < 4) return invalid_signature(0);
  std::span<const std::uint8_t> stream = bytes;
  if (le32(bytes.data()) == kWrapperMagic) {
    if (bytes.size() < 20) return invalid_signature(0);
    const std::uint32_t offset = le32(bytes.data() + 8);
    const std::uint32_t size = le32(bytes.data() + 12);
    // The first test refuses a sum that wraps in 32 bits. The last keeps room for the signature,
    // which is read below without a further check.
    if (std::uint32_t(offset + size) < offset || std::uint64_t(offset) + size > bytes.size() || size < 4) {
      return invalid_signature(0);
    }
    stream = bytes.subspan(offset, size);
  }
  // With whole 32-bit words, rounding the cursor up in align32 cannot carry it past the end.
  if (stream.size() % 4 != 0) return air_error("bad alignment");
  BitstreamContents contents;
  contents.signature = le32(stream.data());
  Reader reader(stream);
  if (!reader.read_top_level(contents.elements)) return air_error(reader.error());
  return contents;
}

}  // namespace metalair
