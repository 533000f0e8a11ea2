/*
 * Tests parse_bitstream with streams built bit by bit. StreamWriter supplies well-formed framing,
 * and raw() lets a case put down ids, abbreviations or operands that the helpers would not write.
 * The first tests check the parsed element tree, block-info abbreviations, the wrapper header and
 * trailing zeros. The malformed streams are rows of one parameterized test, which compares the
 * reader's error text exactly, so rewording a message in the reader means changing its row here.
 */
#include <gtest/gtest.h>

#include "case_name.h"

#include <functional>

#include "bitcode_writer.h"
#include "bitstream_reader.h"

namespace metalair {
namespace {

using testing::BitWriter;
using testing::Bytes;
using testing::StreamWriter;

// Block 8 mixes the element forms in a fixed order: a plain record, a nested block, a blob record
// and a record using a handwritten abbreviation. The checks below index the elements by that
// order.
TEST(BitstreamReader, ReadsBlocksRecordsAndAbbreviations) {
  StreamWriter s;
  s.enter(8, 3);
  s.record(1, {2});
  s.enter(17, 4);
  s.record(7, {32, 0x123456789ull});
  s.end();
  s.blob_record(35, {3, 1}, "hello");
  // An abbreviation with a literal code, a fixed field, and a char6 array.
  BitWriter& w = s.raw();
  // Id 2 starts a definition, in the 3-bit id width given to enter(), and the 4 is its operand
  // count. The array and its element encoding count as two of them.
  w.fixed(2, 3);
  w.vbr(4, 5);
  // A set first bit marks a literal, which takes no space in the records that use the
  // abbreviation.
  w.fixed(1, 1), w.vbr(19, 8);
  w.fixed(0, 1), w.fixed(1, 3), w.vbr(3, 5);
  w.fixed(0, 1), w.fixed(3, 3);
  w.fixed(0, 1), w.fixed(4, 3);
  w.fixed(5, 3);  // the second abbreviation of the block (the blob record defined the first)
  // The record's data: 6 for the 3-bit field, then the array length 3, then its characters.
  w.fixed(6, 3);
  w.vbr(3, 6);
  for (const unsigned c : {0u, 27u, 63u}) w.fixed(c, 6);  // "aB_"
  s.end();
  const Bytes bytes = s.finish();

  auto parsed = parse_bitstream(bytes);
  ASSERT_TRUE(parsed.ok()) << parsed.error().message;
  const auto& top = parsed.value().elements;
  EXPECT_EQ(parsed.value().signature, 0xDEC04342u);
  ASSERT_EQ(top.size(), 1u);
  ASSERT_TRUE(top[0].is_block);
  EXPECT_EQ(top[0].id, 8u);
  const auto& module = top[0].elements;
  ASSERT_EQ(module.size(), 4u);
  EXPECT_EQ(module[0].ops, (std::vector<std::uint64_t>{2}));
  ASSERT_TRUE(module[1].is_block);
  // The second operand needs more than 32 bits, so this also shows that operands are not cut to 32
  // bits.
  EXPECT_EQ(module[1].elements[0].ops, (std::vector<std::uint64_t>{32, 0x123456789ull}));
  EXPECT_EQ(module[2].id, 35u);
  EXPECT_EQ(module[2].ops, (std::vector<std::uint64_t>{3, 1}));
  ASSERT_TRUE(module[2].has_blob);
  EXPECT_EQ(std::string(module[2].blob.begin(), module[2].blob.end()), "hello");
  EXPECT_EQ(module[3].id, 19u);
  // The literal 19 became the record id and is not among the operands. Array elements follow the
  // fixed field directly, without their count, and char6 values arrive as characters.
  EXPECT_EQ(module[3].ops, (std::vector<std::uint64_t>{6, 'a', 'B', '_'}));
}

// Block 0 is the block-info block: SETBID names the block id that the definitions after it belong
// to, here 12.
TEST(BitstreamReader, BlockInfoAbbreviationsApplyToLaterBlocks) {
  StreamWriter s;
  s.enter(0, 2);
  BitWriter& w = s.raw();
  w.fixed(3, 2), w.vbr(1, 6), w.vbr(1, 6), w.vbr(12, 6);  // SETBID 12
  w.fixed(2, 2), w.vbr(2, 5);                             // abbreviation [literal 10, vbr6]
  w.fixed(1, 1), w.vbr(10, 8);
  w.fixed(0, 1), w.fixed(2, 3), w.vbr(6, 5);
  s.end();
  s.enter(12, 3);
  // Block 12 defines nothing itself, so id 4, the first one free for abbreviations, must come from
  // block info. Only the operand 77 is written, since the code 10 is a literal.
  s.raw().fixed(4, 3);
  s.raw().vbr(77, 6);
  s.end();
  auto parsed = parse_bitstream(s.finish());
  ASSERT_TRUE(parsed.ok()) << parsed.error().message;
  ASSERT_EQ(parsed.value().elements.size(), 1u);  // the block-info block itself is not an element
  const auto& record = parsed.value().elements[0].elements.at(0);
  EXPECT_EQ(record.id, 10u);
  EXPECT_EQ(record.ops, (std::vector<std::uint64_t>{77}));
}

// Puts the stream behind a header of five little-endian words, with offset in the third and size
// in the fourth. Neither is checked against total, so cases can pass values that do not fit, and
// the copy stops at the end of the buffer. total must be at least 20, because the header is
// written in full. An offset of 0xFFFFFFF0 with size 0x20 would wrap to 0x10 in 32-bit arithmetic
// and seem to fit into 40 bytes.
Bytes wrapped(const Bytes& stream, std::uint32_t offset, std::uint32_t size, std::size_t total) {
  Bytes out(total, 0);
  const std::uint32_t header[5] = {0x0B17C0DE, 0, offset, size, 0};
  for (int i = 0; i < 5; ++i) {
    for (int k = 0; k < 4; ++k) out[4 * i + k] = std::uint8_t(header[i] >> (8 * k));
  }
  for (std::size_t i = 0; i < stream.size() && offset + i < total; ++i) out[offset + i] = stream[i];
  return out;
}

// Gives 16 bytes: the magic, one word that enters block 8, the length word, and one word holding
// both the record (21 bits) and the end marker (3 bits). finish() closes the open block.
Bytes simple_stream() {
  StreamWriter s;
  s.enter(8, 3);
  s.record(1, {2});
  return s.finish();
}

TEST(BitstreamReader, WrapperSelectsTheStream) {
  const Bytes stream = simple_stream();
  // The stream starts at 20, right behind the five header words, and fills the rest of the buffer.
  auto parsed = parse_bitstream(wrapped(stream, 20, std::uint32_t(stream.size()), 20 + stream.size()));
  ASSERT_TRUE(parsed.ok()) << parsed.error().message;
  EXPECT_EQ(parsed.value().elements.at(0).elements.at(0).ops, (std::vector<std::uint64_t>{2}));
}

TEST(BitstreamReader, ZeroPaddingAfterTheLastBlockIsTolerated) {
  Bytes bytes = simple_stream();
  // Eight bytes keep the length a multiple of four, so the padding alone is tested and not the
  // alignment.
  bytes.insert(bytes.end(), 8, 0);
  auto parsed = parse_bitstream(bytes);
  ASSERT_TRUE(parsed.ok()) << parsed.error().message;
  EXPECT_EQ(parsed.value().elements.size(), 1u);
  // One nonzero byte in the same padding must make the parse fail, so the tail is not simply
  // ignored.
  bytes[bytes.size() - 1] = 1;
  EXPECT_FALSE(parse_bitstream(bytes).ok());
}

// One malformed stream and the exact message expected for it. The bytes come from a function, so
// they are built when the test runs and not when the table is set up.
struct Failure {
  const char* label;
  std::function<Bytes()> make;
  std::string message;
};

class BitstreamFailure : public ::testing::TestWithParam<Failure> {};

TEST_P(BitstreamFailure, ReportsTheReadersMessage) {
  auto parsed = parse_bitstream(GetParam().make());
  // Must stop the test here, because the next line reads an error that exists only after a failed
  // parse.
  ASSERT_FALSE(parsed.ok());
  EXPECT_EQ(parsed.error().message, GetParam().message);
}

// A stream with the magic and then whatever the writer function puts after it.
Bytes raw_stream(const std::function<void(BitWriter&)>& write) {
  BitWriter w;
  w.fixed(0xDEC04342, 32);
  write(w);
  // Pads to a whole word, so that a case fails for its own reason and not with "bad alignment".
  w.align32();
  return w.bytes();
}

// The first five rows have no usable signature, through a short buffer or a wrapper whose range
// does not fit, and expect the value 0x0 in the message. The later rows start with a valid magic
// and break the structure behind it.
INSTANTIATE_TEST_SUITE_P(
    Malformed, BitstreamFailure,
    ::testing::Values(Failure{"three bytes",
                              [] {
                                // One byte short of the 32-bit magic.
                                return Bytes{0x42, 0x43, 0xC0};
                              },
                              "invalid signature (magic number): 0x0"},
                      Failure{"wrapper past the end",
                              [] {
                                const Bytes s = simple_stream();
                                // The size claims four bytes more than follow the header: 20 + 20
                                // = 40 in a buffer of 36.
                                return wrapped(s, 20, std::uint32_t(s.size()) + 4, 20 + s.size());
                              },
                              "invalid signature (magic number): 0x0"},
                      Failure{"wrapper offset overflows",
                              [] { return wrapped(simple_stream(), 0xFFFFFFF0u, 0x20, 40); },
                              "invalid signature (magic number): 0x0"},
                      Failure{"wrapper stream under four bytes", [] { return wrapped(simple_stream(), 20, 3, 24); },
                              "invalid signature (magic number): 0x0"},
                      Failure{"wrapper header cut short", [] { return Bytes{0xDE, 0xC0, 0x17, 0x0B, 0, 0, 0, 0}; },
                              "invalid signature (magic number): 0x0"},
                      Failure{"length not a multiple of four",
                              [] {
                                // 17 bytes, with the stream itself still intact.
                                auto b = simple_stream();
                                b.push_back(0);
                                return b;
                              },
                              "bad alignment"},
                      Failure{"block without end",
                              [] {
                                auto b = simple_stream();
                                // The record shares this word with the end marker, so the block is
                                // left with its header and no content.
                                b.resize(b.size() - 4);  // drop the end-of-block word
                                return b;
                              },
                              "missing end block for `8`"},
                      Failure{"undefined abbreviation",
                              [] {
                                StreamWriter s;
                                s.enter(8, 3);
                                // No abbreviation is defined in block 8, so the first id above 3
                                // is already unknown.
                                s.raw().fixed(5, 3);
                                return s.finish();
                              },
                              "no such abbreviation `5` in block `8`"},
                      Failure{"abbreviation width too small",
                              [] {
                                return raw_stream([](BitWriter& w) {
                                  // Written by hand: enter block 8 with ids one bit wide, then a
                                  // length of one word. One bit can express only ids 0 and 1, so
                                  // neither a definition nor a record could be written inside.
                                  w.fixed(1, 2), w.vbr(8, 8), w.vbr(1, 4), w.align32(), w.fixed(1, 32);
                                });
                              },
                              "abbreviation width `1` is too small"},
                      Failure{"nested block in block info",
                              [] {
                                StreamWriter s;
                                s.enter(0, 2);
                                s.enter(8, 2);
                                return s.finish();
                              },
                              "nested block in block info"},
                      Failure{"abbreviation before SETBID",
                              [] {
                                StreamWriter s;
                                s.enter(0, 2);
                                // A complete definition with the single literal 3; only the block
                                // id it should apply to has not been set.
                                s.raw().fixed(2, 2), s.raw().vbr(1, 5), s.raw().fixed(1, 1), s.raw().vbr(3, 8);
                                return s.finish();
                              },
                              "missing SETBID"},
                      Failure{"unknown block info record",
                              [] {
                                StreamWriter s;
                                s.enter(0, 2);
                                s.record(7, {});
                                return s.finish();
                              },
                              "invalid block info record `7`"},
                      Failure{"vbr longer than 64 bits",
                              [] {
                                StreamWriter s;
                                s.enter(8, 3);
                                s.raw().fixed(3, 3);
                                // Fourteen chunks with the continuation bit set carry 14 * 5 = 70
                                // payload bits, more than 64. The zero chunk after them ends the
                                // number, so the failure is its size and not a missing end.
                                for (int i = 0; i < 14; ++i) s.raw().fixed(0x3F, 6);
                                s.raw().fixed(0, 6);
                                return s.finish();
                              },
                              "vbr overflow"},
                      Failure{"array as the record code",
                              [] {
                                StreamWriter s;
                                s.enter(8, 3);
                                // Two operands, an array and its char6 element type, leave no
                                // single value in front to serve as the record code.
                                s.raw().fixed(2, 3), s.raw().vbr(2, 5);
                                s.raw().fixed(0, 1), s.raw().fixed(3, 3);
                                s.raw().fixed(0, 1), s.raw().fixed(4, 3);
                                return s.finish();
                              },
                              "invalid abbreviation"},
                      Failure{"unknown operand encoding",
                              [] {
                                StreamWriter s;
                                s.enter(8, 3);
                                // Encodings 1 to 5 are fixed, vbr, array, char6 and blob; 7 is
                                // none of them and still fits the 3-bit field.
                                s.raw().fixed(2, 3), s.raw().vbr(1, 5), s.raw().fixed(0, 1), s.raw().fixed(7, 3);
                                return s.finish();
                              },
                              "Unexpected operand 7"},
                      Failure{"blocks nested 33 deep",
                              [] {
                                StreamWriter s;
                                // The ids run from 100 to 132, so the block named in the message
                                // shows that the 33rd level is the one refused.
                                for (int depth = 0; depth < 33; ++depth) s.enter(100 + depth, 3);
                                return s.finish();
                              },
                              "nested block 132"},
                      Failure{"abbreviation that multiplies operands",
                              [] {
                                // Each 3-bit use of a 200-literal abbreviation would add 200 operands.
                                StreamWriter s;
                                s.enter(8, 3);
                                BitWriter& w = s.raw();
                                w.fixed(2, 3), w.vbr(200, 5);
                                for (int i = 0; i < 200; ++i) w.fixed(1, 1), w.vbr(1, 8);
                                // The uses take 2000 * 3 bits, or 750 bytes, yet would expand to
                                // 400,000 values. The reader must bound what it produces, not just
                                // what it reads.
                                for (int i = 0; i < 2000; ++i) w.fixed(4, 3);
                                return s.finish();
                              },
                              "buffer overflow"},
                      Failure{"record longer than the stream",
                              [] {
                                StreamWriter s;
                                s.enter(8, 3);
                                // Code 1 with 1000 operands announced and none written. At six
                                // bits or more each they would need at least 750 bytes.
                                s.raw().fixed(3, 3), s.raw().vbr(1, 6), s.raw().vbr(1000, 6);
                                return s.finish();
                              },
                              "buffer overflow"}),
    testing::CaseName());

}  // namespace
}  // namespace metalair
