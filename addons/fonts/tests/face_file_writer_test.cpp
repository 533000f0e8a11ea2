/*
 * Checks the bytes that the single-face writer produces, reading them with small big-endian
 * helpers of its own, and then checks that the soundness test refuses files with one damaged spot.
 * Most inputs come from tablesNamed, whose tables are deliberately unsorted and of uneven length,
 * so sorting and padding are exercised as well.
 */
#include "face_file_writer.h"

#include <gtest/gtest.h>

namespace tarvo::fonts {
namespace {

std::uint32_t be32(const std::vector<std::uint8_t>& b, std::size_t at) {
  return (std::uint32_t(b[at]) << 24) | (std::uint32_t(b[at + 1]) << 16) | (std::uint32_t(b[at + 2]) << 8) | b[at + 3];
}
std::uint32_t be16(const std::vector<std::uint8_t>& b, std::size_t at) {
  return (std::uint32_t(b[at]) << 8) | b[at + 1];
}

// Needs at least four characters, so short tags carry a blank, as "CFF " does. Each character goes
// through uint8_t so that a negative char cannot spread ones into the higher bytes.
std::uint32_t tag(const char* text) {
  return (std::uint32_t(std::uint8_t(text[0])) << 24) | (std::uint32_t(std::uint8_t(text[1])) << 16) |
         (std::uint32_t(std::uint8_t(text[2])) << 8) | std::uint8_t(text[3]);
}

std::vector<SfntTable> tablesNamed(std::size_t count) {
  std::vector<SfntTable> tables;
  // A count of 3 gives "tcax", "tbax" and "taax" with 1, 2 and 3 bytes. The second letter repeats
  // after 26 tables, and the third then moves on to keep the tags distinct.
  for (std::size_t i = 0; i < count; ++i) {
    // Tags out of order and lengths that need padding.
    const char name[5] = {'t', char('a' + (count - 1 - i) % 26), char('a' + i / 26), 'x', 0};
    tables.push_back({tag(name), std::vector<std::uint8_t>(i + 1, std::uint8_t(0x10 + i))});
  }
  return tables;
}

TEST(TableChecksum, SumsBigEndianWordsWithTheLastCompleted) {
  const std::uint8_t bytes[] = {0x01, 0x02, 0x03, 0x04, 0x05};
  // The lone fifth byte counts as the high byte of a word filled up with zeros, so 05 adds
  // 0x05000000.
  EXPECT_EQ(tableChecksum(bytes, 5), 0x01020304u + 0x05000000u);
  const std::uint8_t wrap[] = {0xff, 0xff, 0xff, 0xff, 0x00, 0x00, 0x00, 0x02};
  // The sum is kept to 32 bits: 0xffffffff + 2 wraps round to 1.
  EXPECT_EQ(tableChecksum(wrap, 8), 1u);
  EXPECT_EQ(tableChecksum(bytes, 0), 0u);
}

TEST(BuildSingleFaceFile, WritesTheDirectoryFields) {
  struct Case {
    std::size_t tables;
    std::uint32_t searchRange, entrySelector, rangeShift;
  };
  // The search range is 16 times the largest power of two within the count, the selector is that
  // power's exponent, and the shift is the rest of the directory. For 11 tables: 8 gives 16 * 8 =
  // 128, exponent 3, and 176 - 128 = 48.
  const Case cases[] = {{1, 16, 0, 0},    {2, 32, 1, 0},   {3, 32, 1, 16},
                        {11, 128, 3, 48}, {16, 256, 4, 0}, {17, 256, 4, 16}};
  for (const auto& c : cases) {
    const auto file = buildSingleFaceFile(tablesNamed(c.tables));
    EXPECT_EQ(be16(file, 4), c.tables);
    EXPECT_EQ(be16(file, 6), c.searchRange) << c.tables;
    EXPECT_EQ(be16(file, 8), c.entrySelector) << c.tables;
    EXPECT_EQ(be16(file, 10), c.rangeShift) << c.tables;
    EXPECT_TRUE(isSoundSingleFaceFile(file)) << c.tables;
  }
}

TEST(BuildSingleFaceFile, LaysTablesOutSortedAlignedAndChecksummed) {
  std::vector<SfntTable> tables = {
      {tag("name"), {1, 2, 3, 4, 5}},
      {tag("OS/2"), {9, 9}},
      {tag("head"), {7, 7, 7, 7}},
  };
  const auto file = buildSingleFaceFile(tables);
  EXPECT_EQ(be32(file, 0), 0x00010000u);
  // The header takes 12 bytes and three records 48, so tables start at 60. "OS/2" is padded from 2
  // bytes to 4, "head" fills 4 and starts at 64, and "name" starts at 68 and is padded from 5 to
  // 8, ending at 76.
  ASSERT_EQ(file.size(), 12u + 48 + 8 + 4 + 4);
  // "OS/2" < "head" < "name" as unsigned numbers.
  const std::uint32_t tags[] = {tag("OS/2"), tag("head"), tag("name")};
  const std::uint32_t offsets[] = {60, 64, 68};
  const std::uint32_t lengths[] = {2, 4, 5};
  for (int i = 0; i < 3; ++i) {
    // A record holds tag, checksum, offset and length, four bytes each.
    const std::size_t record = 12 + 16 * i;
    EXPECT_EQ(be32(file, record), tags[i]);
    EXPECT_EQ(be32(file, record + 8), offsets[i]);
    EXPECT_EQ(be32(file, record + 12), lengths[i]);
    EXPECT_EQ(be32(file, record + 4), tableChecksum(&file[offsets[i]], lengths[i]));
  }
  EXPECT_EQ(file[62], 0);  // padding after "OS/2"
  EXPECT_EQ(file[63], 0);
  EXPECT_EQ(file[68], 1);
  EXPECT_EQ(file[72], 5);
}

TEST(BuildSingleFaceFile, MarksCffOutlines) {
  struct Case {
    const char* outlineTag;
    std::uint32_t version;
  };
  // 0x4f54544f is "OTTO" in ASCII; both CFF tags call for it, and "glyf" keeps the TrueType
  // version.
  const Case cases[] = {{"CFF ", 0x4f54544fu}, {"CFF2", 0x4f54544fu}, {"glyf", 0x00010000u}};
  for (const auto& c : cases) {
    const auto file = buildSingleFaceFile({{tag("head"), {0, 1}}, {tag(c.outlineTag), {2, 3, 4}}});
    EXPECT_EQ(be32(file, 0), c.version) << c.outlineTag;
    EXPECT_TRUE(isSoundSingleFaceFile(file));
  }
}

TEST(IsSoundSingleFaceFile, RefusesDamagedFiles) {
  const auto good = buildSingleFaceFile(tablesNamed(5));
  ASSERT_TRUE(isSoundSingleFaceFile(good));
  struct Case {
    const char* label;
    std::size_t at;  // byte to change; SIZE_MAX: drop the last byte
    std::uint8_t value;
  };
  // The first record starts at byte 12, with its offset 8 bytes in and its length 12 bytes in.
  const std::size_t firstTable = be32(good, 12 + 8), firstLength = be32(good, 12 + 12);
  // Without padding after the first table, the "padding byte" case would change the next table
  // instead. Here "taax" sorts first with 5 bytes, so three bytes of padding follow.
  ASSERT_NE(firstLength % 4, 0u);
  const Case cases[] = {
      {"table byte", firstTable, 0xee},
      {"padding byte", firstTable + firstLength, 0xee},
      {"version", 0, 0x74},
      {"table count", 5, 4},
      {"record offset", 12 + 11, 0x40},
      {"truncated", SIZE_MAX, 0},
  };
  for (const auto& c : cases) {
    // Each case starts from a fresh copy, so a refusal is due to that one change.
    auto bad = good;
    if (c.at == SIZE_MAX) {
      bad.pop_back();
    } else {
      bad[c.at] = c.value;
    }
    EXPECT_FALSE(isSoundSingleFaceFile(bad)) << c.label;
  }
  EXPECT_FALSE(isSoundSingleFaceFile({}));
}

}  // namespace
}  // namespace tarvo::fonts
