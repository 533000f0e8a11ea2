/*
 * Runs the codec on a real font and on damaged or oversized input, and checks pointer, size and
 * status together with the result blocks still allocated. The codec under test takes its buffers
 * from WatchedMemory, whose live set and failure threshold are static and so shared between tests;
 * SetUp resets both. The encode and decode helpers use that one codec, so a second call frees the
 * first result, and a test that needs it longer copies it with result().
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <set>
#include <string>
#include <vector>

#include "bounded_out.h"
#include "font_codec.h"
#include "font_fixture.h"

namespace tarvo::woff2codec::testing {
namespace {

// Allocation that the tests watch: which blocks are live, and whether the next
// allocation of at least `failFrom` bytes fails.
struct WatchedMemory {
  static std::set<void*>& live() {
    static std::set<void*> blocks;
    return blocks;
  }
  static size_t& failFrom() {
    static size_t bytes = SIZE_MAX;
    return bytes;
  }
  static void* reallocate(void* block, size_t size) {
    // Returns before touching the block, as a failing realloc does, so the old block stays in the
    // live set and its owner still has to release it.
    if (size >= failFrom()) return nullptr;
    void* moved = std::realloc(block, size);
    // A moved block changes its address, so the old entry goes before the new one is added. For a
    // first allocation block is null and the erase does nothing.
    if (moved != nullptr) live().erase(block), live().insert(moved);
    return moved;
  }
  static void release(void* block) {
    // run releases at its start even without a result; null is not in the set, and free ignores
    // it.
    live().erase(block);
    std::free(block);
  }
  static constexpr CodecMemory codecMemory() { return {&reallocate, &release}; }
};

// Tags of the tables that differ or exist in one font only, less head, glyf and loca.
std::string differingTables(const std::map<std::string, Bytes>& a, const std::map<std::string, Bytes>& b) {
  std::string out;
  std::set<std::string> tags;
  for (const auto& [tag, bytes] : a) tags.insert(tag);
  for (const auto& [tag, bytes] : b) tags.insert(tag);
  for (const std::string& tag : tags) {
    if (tag == "head" || tag == "glyf" || tag == "loca") continue;
    // The counts come first because at() throws for a tag the font lacks. Tags come out of the set
    // sorted, so the list reads the same on each run.
    if (!a.count(tag) || !b.count(tag) || a.at(tag) != b.at(tag)) out += (out.empty() ? "" : ",") + tag;
  }
  return out;
}

class FontCodecTest : public ::testing::Test {
 protected:
  void SetUp() override {
    WatchedMemory::live().clear();
    WatchedMemory::failFrom() = SIZE_MAX;
  }
  void TearDown() override {
    // The codec member is destroyed after TearDown, too late for the check below, so its buffer is
    // released here.
    codec.release();
    EXPECT_TRUE(WatchedMemory::live().empty()) << "a result buffer outlived its release";
  }

  const uint8_t* decode(const Bytes& input, uint32_t limit) {
    return codec.run(input.data(), static_cast<uint32_t>(input.size()), kDecode, limit, {});
  }
  const uint8_t* encode(const Bytes& input, uint32_t limit, EncodeOptions options = {5, true, nullptr, 0}) {
    return codec.run(input.data(), static_cast<uint32_t>(input.size()), kEncode, limit, options);
  }
  // A copy, which stays valid when the next run frees the codec's buffer.
  Bytes result() const { return Bytes(codec.result(), codec.result() + codec.size()); }

  // A failed run leaves no result behind.
  void expectFailed(const uint8_t* returned, uint32_t status, const std::string& name) {
    EXPECT_EQ(returned, nullptr) << name;
    EXPECT_EQ(codec.status(), status) << name;
    EXPECT_EQ(codec.size(), 0u) << name;
    EXPECT_EQ(codec.result(), nullptr) << name;
    EXPECT_TRUE(WatchedMemory::live().empty()) << name << ": result not freed";
  }

  FontCodec codec{WatchedMemory::codecMemory()};
};

TEST_F(FontCodecTest, DecodingStopsAtTheCallersLimit) {
  const uint32_t decodedSize = static_cast<uint32_t>(decodedFont().size());
  struct Case {
    const char* name;
    uint32_t limit;
    uint32_t status;
  };
  // The same codec runs all the cases, so the last one also shows that a success replaces an
  // earlier success: one block is live, not two.
  for (const Case& c : std::vector<Case>{{"no room", 0, kStatusOverLimit},
                                         {"one byte short", decodedSize - 1, kStatusOverLimit},
                                         {"exactly the decoded size", decodedSize, kStatusOk},
                                         {"no limit to speak of", UINT32_MAX, kStatusOk}}) {
    const uint8_t* returned = decode(compressedFont(), c.limit);
    if (c.status != kStatusOk) {
      expectFailed(returned, c.status, c.name);
      continue;
    }
    ASSERT_NE(returned, nullptr) << c.name;
    EXPECT_EQ(codec.status(), kStatusOk) << c.name;
    EXPECT_EQ(returned, codec.result()) << c.name;
    EXPECT_EQ(result(), decodedFont()) << c.name << ": differs from the command-line decoder's output";
    EXPECT_EQ(WatchedMemory::live().size(), 1u) << c.name;
  }
}

// The encoder rewrites each glyph in its own normal form, so glyf and loca come back as
// the command-line tools' own round trip gives them; every other table but head (whose
// checksum adjustment covers the whole layout) comes back as it was.
TEST_F(FontCodecTest, EncodedFontsDecodeToTheSameTables) {
  struct Case {
    const char* name;
    EncodeOptions options;
  };
  const auto original = sfntTables(sourceFont()), reference = sfntTables(decodedFont());
  for (const Case& c : {Case{"no transforms", {2, false, nullptr, 0}}, Case{"transforms", {11, true, nullptr, 0}}}) {
    ASSERT_NE(encode(sourceFont(), UINT32_MAX, c.options), nullptr) << c.name;
    // Decoding below uses the same codec and frees the encoded buffer before it reads its input,
    // so the input has to be this copy.
    const Bytes woff2 = result();
    // A WOFF2 header takes 48 bytes; a shorter result ends the test before the signature is read.
    ASSERT_GE(woff2.size(), 48u);
    EXPECT_EQ(std::string(woff2.begin(), woff2.begin() + 4), "wOF2") << c.name;
    EXPECT_LT(woff2.size(), sourceFont().size()) << c.name;

    ASSERT_NE(decode(woff2, UINT32_MAX), nullptr) << c.name;
    const auto decoded = sfntTables(result());
    EXPECT_EQ(differingTables(original, decoded), "") << c.name;
    for (const char* tag : {"glyf", "loca"}) {
      ASSERT_TRUE(decoded.count(tag)) << c.name << ": no " << tag;
      EXPECT_TRUE(decoded.at(tag) == reference.at(tag))
          << c.name << ": " << tag << " differs from the tools' round trip";
    }
  }
}

TEST_F(FontCodecTest, ExtendedMetadataIsCarried) {
  const std::string metadata = "<?xml version=\"1.0\"?><metadata version=\"1.0\"/>";
  const EncodeOptions options{5, true, reinterpret_cast<const uint8_t*>(metadata.data()),
                              static_cast<uint32_t>(metadata.size())};
  ASSERT_NE(encode(sourceFont(), UINT32_MAX, options), nullptr);
  const Bytes woff2 = result();
  // The header fields are read directly, because decoding gives back an sfnt without the metadata;
  // the decode at the end shows that the file still converts with it.
  EXPECT_NE(bigEndian32(woff2, 28), 0u) << "metaOffset";
  EXPECT_EQ(bigEndian32(woff2, 36), metadata.size()) << "metaOrigLength";
  ASSERT_NE(decode(woff2, UINT32_MAX), nullptr);
}

TEST_F(FontCodecTest, FailuresFreeTheResultAndSayWhy) {
  Bytes notWoff2 = compressedFont();
  // Turns the signature wOF2 into wOF1 and leaves the rest intact.
  notWoff2[3] = '1';
  Bytes truncated(compressedFont().begin(), compressedFont().begin() + compressedFont().size() / 2);
  Bytes damaged = compressedFont();
  // XOR with a nonzero value changes each of these 300 bytes, whatever it held.
  for (size_t i = 100; i < 400; ++i) damaged[i] ^= 0xa5;
  const Bytes notAFont = {'h', 'e', 'l', 'l', 'o', ' ', 'w', 'o', 'r', 'l', 'd'};

  struct Case {
    const char* name;
    // Deferred in a function, so that the failing run starts after the loop has put a good result
    // in the codec.
    std::function<const uint8_t*()> run;
    uint32_t status;
  };
  const std::vector<Case> cases = {
      {"no wOF2 signature", [&] { return decode(notWoff2, UINT32_MAX); }, kStatusConversionFailed},
      {"truncated", [&] { return decode(truncated, UINT32_MAX); }, kStatusConversionFailed},
      {"damaged compressed stream", [&] { return decode(damaged, UINT32_MAX); }, kStatusConversionFailed},
      {"empty input", [&] { return decode({}, UINT32_MAX); }, kStatusConversionFailed},
      {"encoding what is not a font", [&] { return encode(notAFont, UINT32_MAX); }, kStatusConversionFailed},
      {"encoding past the limit", [&] { return encode(sourceFont(), 1000); }, kStatusOverLimit},
      {"operation 0", [&] { return codec.run(nullptr, 0, 0, UINT32_MAX, {}); }, kStatusUnknownOperation},
      {"operation 3", [&] { return codec.run(nullptr, 0, 3, UINT32_MAX, {}); }, kStatusUnknownOperation},
      {"operation -1", [&] { return codec.run(nullptr, 0, -1, UINT32_MAX, {}); }, kStatusUnknownOperation},
  };
  for (const Case& c : cases) {
    // Without this result a failure that forgot to free or reset the slot could pass unnoticed,
    // since the slot would already be empty.
    ASSERT_NE(decode(compressedFont(), UINT32_MAX), nullptr) << "a result for the failure to replace";
    expectFailed(c.run(), c.status, c.name);
  }
}

TEST_F(FontCodecTest, RunningOutOfMemoryIsStatusOne) {
  WatchedMemory::failFrom() = 100000;  // the result buffer grows past this; the woff2 library's own needs do not
  expectFailed(decode(compressedFont(), UINT32_MAX), kStatusOutOfMemory, "growing the decoded font");
  // The encoder asks for the font's length plus 1024 bytes in one request, so it fails before any
  // conversion.
  expectFailed(encode(sourceFont(), UINT32_MAX), kStatusOutOfMemory, "the encoder's worst-case buffer");
}

TEST_F(FontCodecTest, EncodingRefusesWorstCasesAbove512MiBBeforeReading) {
  // The threshold of 0 refuses every request, so status 1 proves that a case passed the size check
  // and reached the allocation.
  WatchedMemory::failFrom() = 0;  // any allocation attempt shows as status 1
  const uint8_t unread = 0;
  // The bound less the fixed 1024 gives 536870912 bytes of input; the worst case then equals the
  // bound, which is still allowed.
  const uint32_t atBound = static_cast<uint32_t>(kMaxEncodeWorstCase - 1024);
  struct Case {
    const char* name;
    uint32_t length, metadataLength, status;
  };
  // The lengths claim far more than the single byte behind the pointer, so these cases rely on the
  // codec stopping before it reads. In the last one the sum needs 64 bits: in 32 it would wrap to
  // 1022 and pass.
  for (const Case& c : std::vector<Case>{{"at the bound", atBound, 0, kStatusOutOfMemory},
                                         {"one byte over", atBound + 1, 0, kStatusOverLimit},
                                         {"over through metadata", atBound, 1, kStatusOverLimit},
                                         {"far over", UINT32_MAX, UINT32_MAX, kStatusOverLimit}}) {
    expectFailed(codec.run(&unread, c.length, kEncode, UINT32_MAX, {11, true, &unread, c.metadataLength}), c.status,
                 c.name);
  }
}

TEST_F(FontCodecTest, ReleaseKeepsSizeAndStatus) {
  ASSERT_NE(decode(compressedFont(), UINT32_MAX), nullptr);
  codec.release();
  EXPECT_EQ(codec.result(), nullptr);
  // Release clears the address alone, so a size other than 0 does not mean that a result is still
  // there.
  EXPECT_EQ(codec.size(), decodedFont().size());
  EXPECT_EQ(codec.status(), kStatusOk);
  EXPECT_TRUE(WatchedMemory::live().empty());
}

}  // namespace
}  // namespace tarvo::woff2codec::testing
