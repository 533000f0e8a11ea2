/*
 * Checks encodeBinary and decodeBinary against each other, against bytes from another writer and
 * against hand-built plists. encodeOrDie and decodeError wrap the two calls and turn an unexpected
 * outcome into a test failure; handMade wraps raw objects in a header, offset table and trailer,
 * so that a test can place cycles, bad references and false lengths exactly. Where the reason for
 * a refusal matters, the full message is compared, so rewording an error in the codec means
 * changing it here too. The last three tests tighten one DecodeLimits field each, to reach that
 * limit with a small input.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "platform/plist/bplist.h"

using namespace tarvo::plist;

namespace {

// EXPECT_TRUE is not fatal: a failed encode is recorded with the encoder's message, and the test
// runs on with an empty vector.
std::vector<uint8_t> encodeOrDie(const Value& v) {
  std::string error;
  auto bytes = encodeBinary(v, &error);
  EXPECT_TRUE(bytes) << error;
  return bytes.value_or(std::vector<uint8_t>{});
}

std::string decodeError(const std::vector<uint8_t>& bytes, DecodeLimits limits = {}) {
  std::string error;
  auto v = decodeBinary(bytes, &error, limits);
  EXPECT_FALSE(v) << "decoded what should have been refused";
  return error;
}

// A hand-made plist: header, objects, offset table, trailer (1-byte offsets and refs).
std::vector<uint8_t> handMade(const std::vector<std::vector<uint8_t>>& objects, uint8_t top = 0) {
  std::vector<uint8_t> out = {'b', 'p', 'l', 'i', 's', 't', '0', '0'};
  std::vector<uint8_t> offsets;
  for (const auto& o : objects) {
    // Offsets count from the start of the file, header included, so the first object is at 8. They
    // are one byte each, so the objects must end by offset 255 or the casts would wrap.
    offsets.push_back(uint8_t(out.size()));
    out.insert(out.end(), o.begin(), o.end());
  }
  uint8_t table = uint8_t(out.size());
  out.insert(out.end(), offsets.begin(), offsets.end());
  std::vector<uint8_t> trailer(32, 0);
  // Byte 6 is the offset width and byte 7 the reference width. Three big-endian 8-byte numbers
  // follow: object count (8 to 15), top object (16 to 23) and table offset (24 to 31). Setting the
  // last byte of each is enough for values below 256.
  trailer[6] = 1;
  trailer[7] = 1;
  trailer[15] = uint8_t(objects.size());
  trailer[23] = top;
  trailer[31] = table;
  out.insert(out.end(), trailer.begin(), trailer.end());
  return out;
}

}  // namespace

TEST(Bplist, RoundTripsEveryValueType) {
  std::string sixteen(16, 'a');
  // Past 65535, so neither the length nor the position of the offset table after the data fits in
  // two bytes.
  std::vector<uint8_t> bigData(70000);
  for (size_t i = 0; i < bigData.size(); ++i) bigData[i] = uint8_t(i * 7);
  Dictionary wide;
  for (int i = 0; i < 300; ++i) wide["k" + std::to_string(i)] = Value(i);  // more than 255 objects

  // The integers sit on both sides of the one-, two- and four-byte limits. The 16-character string
  // is past 14, the longest length that fits in an object's marker byte, and the 300-entry
  // dictionary needs references wider than one byte.
  const std::vector<Value> cases = {
      Value(true),
      Value(false),
      Value(0),
      Value(255),
      Value(256),
      Value(65535),
      Value(65536),
      Value(int64_t(0xFFFFFFFF)),
      Value(int64_t(0x100000000)),
      Value(-1),
      Value(std::numeric_limits<int64_t>::min()),
      Value(std::numeric_limits<int64_t>::max()),
      Value(0.5),
      Value(-1e300),
      Value(std::numeric_limits<double>::denorm_min()),
      Value(""),
      Value("hello"),
      Value(sixteen),
      Value("h\xc3\xa9llo \xe2\x9c\x93 \xf0\x9f\x98\x80"),
      Value(Data{}),
      Value(Data{{0, 1, 255}}),
      Value(Data{bigData}),
      Value(Array{}),
      Value(Array{Value(1), Value("two"), Value(Array{Value(3.0)})}),
      Value(Dictionary{}),
      Value(wide),
      Value(Dictionary{{"op", Value("route")},
                       {"q", Value(Dictionary{{"a", Value("b")}})},
                       {"d", Value(Data{{1, 2}})},
                       {"size", Value(Array{Value(390.0), Value(844.0)})}}),
  };
  for (const Value& v : cases) {
    std::string error;
    auto decoded = decodeBinary(encodeOrDie(v), &error);
    ASSERT_TRUE(decoded) << error;
    // Equality compares the held type as well as the number, so a real 3.0 that came back as the
    // integer 3 would fail.
    EXPECT_EQ(*decoded, v);
  }
}

TEST(Bplist, DecodesWhatAnotherWriterProduced) {
  // Written by Python's plistlib (binary format): shared objects, UTF-16 strings,
  // 8-byte integers and a negative number.
  const std::vector<uint8_t> bytes = {
#include "tests/fixture_plistlib.inc"
  };
  std::string error;
  auto v = decodeBinary(bytes, &error);
  ASSERT_TRUE(v) << error;
  const Dictionary* d = v->as<Dictionary>();
  ASSERT_TRUE(d);
  EXPECT_EQ(*find<std::string>(*d, "op"), "hello");
  // find matches the stored type exactly: an integer 2 here would give nullptr, not 2.0.
  EXPECT_EQ(*find<double>(*d, "scale"), 2.0);
  EXPECT_EQ(*find<int64_t>(*d, "display"), 0);
  EXPECT_EQ(*find<int64_t>(*d, "n"), -5);
  EXPECT_EQ(*find<int64_t>(*d, "big"), int64_t(1) << 40);
  EXPECT_EQ(*find<bool>(*d, "record"), false);
  EXPECT_EQ(*find<std::string>(*d, "t"), "h\xc3\xa9llo \xe2\x9c\x93 \xf0\x9f\x98\x80");
  EXPECT_EQ(find<Data>(*d, "d")->bytes, (std::vector<uint8_t>{0, 1, 255}));
  EXPECT_EQ(*find<Array>(*d, "shared"), (Array{Value("x"), Value("x"), Value("x")}));
  EXPECT_EQ(*find<Array>(*d, "size"), (Array{Value(390.0), Value(844.0)}));
}

TEST(Bplist, EncoderRefusesWhatIsNotAPropertyList) {
  struct Case {
    Value value;
    const char* why;
  };
  // Null is refused at the top and inside a dictionary alike. FF never occurs in UTF-8, and C0 80
  // is an overlong form of U+0000.
  const std::vector<Case> cases = {
      {Value(Null{}), "null is not a property-list value"},
      {Value(Dictionary{{"op", Value("x")}, {"j", Value(Null{})}}), "null is not a property-list value"},
      {Value(std::string("\xff\xfe")), "string is not valid UTF-8"},
      {Value(Dictionary{{std::string("\xc0\x80"), Value(1)}}), "dictionary key is not valid UTF-8"},
  };
  for (const Case& c : cases) {
    std::string error;
    EXPECT_FALSE(encodeBinary(c.value, &error));
    EXPECT_EQ(error, c.why);
  }
  Value deep = Value(Array{});
  // 600 wraps around the empty array make 601 levels.
  for (int i = 0; i < 600; ++i) deep = Value(Array{deep});
  std::string error;
  EXPECT_FALSE(encodeBinary(deep, &error));
  EXPECT_EQ(error, "nesting deeper than 512 levels");
}

TEST(Bplist, DecoderRefusesEveryTruncation) {
  auto bytes = encodeOrDie(Value(Dictionary{
      {"op", Value("m")}, {"j", Value("{\"a\":[1,2,3]}")}, {"i", Value(7.0)}, {"d", Value(Data{{9, 9, 9}})}}));
  // Tries every strict prefix, the empty one included. From 32 bytes up, a prefix ends in 32 bytes
  // that are not the real trailer, so counts and offsets are read from the wrong places.
  for (size_t n = 0; n < bytes.size(); ++n) {
    std::vector<uint8_t> prefix(bytes.begin(), bytes.begin() + n);
    EXPECT_FALSE(decodeBinary(prefix)) << "a prefix of " << n << " bytes decoded";
  }
}

TEST(Bplist, DecoderRefusesMalformedInput) {
  struct Case {
    const char* name;
    std::vector<uint8_t> bytes;
    const char* why;
  };
  std::vector<uint8_t> badHeader = encodeOrDie(Value(1));
  badHeader[7] = '1';
  std::vector<uint8_t> hugeCount = encodeOrDie(Value(1));
  // 24 bytes from the end is trailer byte 8, the highest byte of the object count.
  hugeCount[hugeCount.size() - 24] = 0x7F;  // object count ~2^62
  // In an object's first byte the high half gives the type and the low half the size, where F
  // means that an integer with the count follows. So A1 00 is an array whose one element is object
  // 0, itself; 5F 12 FFFFFFF0 claims a string of 4294967280 characters; and the 16 bytes after 14
  // spell 2^64, one more than the largest unsigned 64-bit number.
  const std::vector<Case> cases = {
      {"empty", {}, "too short for a binary property list"},
      {"other header", badHeader, "not a bplist00 property list"},
      {"object count larger than the file", hugeCount, "object count does not fit the offset table"},
      {"array containing itself", handMade({{0xA1, 0x00}}), "cyclic reference"},
      {"two arrays containing each other", handMade({{0xA1, 0x01}, {0xA1, 0x00}}), "cyclic reference"},
      {"reference past the last object", handMade({{0xA1, 0x05}}), "reference to a missing object"},
      {"string longer than the file", handMade({{0x5F, 0x12, 0xFF, 0xFF, 0xFF, 0xF0}}),
       "object runs past the object area"},
      {"array longer than the file", handMade({{0xAF, 0x13, 0x10, 0, 0, 0, 0, 0, 0, 0}}),
       "references run past the object area"},
      {"number key", handMade({{0xD1, 0x01, 0x01}, {0x10, 0x05}}), "dictionary key is not a string"},
      {"date", handMade({{0x33, 0, 0, 0, 0, 0, 0, 0, 0}}), "unsupported object type 0x33"},
      {"null", handMade({{0x00}}), "unsupported object type 0x00"},
      {"128-bit integer beyond 64 bits", handMade({{0x14, 0, 0, 0, 0, 0, 0, 0, 1, 0, 0, 0, 0, 0, 0, 0, 0}}),
       "integer out of range"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(decodeError(c.bytes), c.why);
  }
}

TEST(Bplist, SharedObjectsCannotExpandWithoutBound) {
  // Each array holds the next one twice: 24 objects describe 2^24 values.
  std::vector<std::vector<uint8_t>> objects;
  // Object i refers twice to object i + 1, so 2^23 paths lead to the integer, object 23. With the
  // arrays on the way that makes 2^24 - 1 values, far above the limit of 100000.
  for (uint8_t i = 0; i < 23; ++i) objects.push_back({0xA2, uint8_t(i + 1), uint8_t(i + 1)});
  objects.push_back({0x10, 0x01});
  EXPECT_EQ(decodeError(handMade(objects), DecodeLimits{.maxValues = 100000}), "too many values");
  // The same sharing within the budget decodes to full copies.
  std::vector<std::vector<uint8_t>> small = {{0xA2, 0x01, 0x01}, {0xA2, 0x02, 0x02}, {0x10, 0x07}};
  auto v = decodeBinary(handMade(small));
  ASSERT_TRUE(v);
  Value leaf = Value(Array{Value(7), Value(7)});
  EXPECT_EQ(*v, Value(Array{leaf, leaf}));
}

TEST(Bplist, SharedDataCannotExpandWithoutBound) {
  // Twelve arrays each holding the next twice end in one 1000-byte data object: a frame
  // of about 1 KiB that would decode to 4 MiB of copies.
  auto objectsSharing = [](int levels) {
    std::vector<std::vector<uint8_t>> objects;
    for (int i = 0; i < levels; ++i) objects.push_back({0xA2, uint8_t(i + 1), uint8_t(i + 1)});
    // 4F is data with a separate count, 11 a two-byte integer, and 03E8 is 1000.
    std::vector<uint8_t> data = {0x4F, 0x11, 0x03, 0xE8};  // data, length 1000
    data.resize(data.size() + 1000, 0x5A);
    objects.push_back(data);
    return objects;
  };
  // Offsets here need more than one byte: lay the objects out by hand with 2-byte offsets.
  auto encode = [](const std::vector<std::vector<uint8_t>>& objects) {
    std::vector<uint8_t> out = {'b', 'p', 'l', 'i', 's', 't', '0', '0'};
    std::vector<uint8_t> offsets;
    for (const auto& o : objects) {
      offsets.push_back(uint8_t(out.size() >> 8));
      offsets.push_back(uint8_t(out.size()));
      out.insert(out.end(), o.begin(), o.end());
    }
    size_t table = out.size();
    out.insert(out.end(), offsets.begin(), offsets.end());
    std::vector<uint8_t> trailer(32, 0);
    trailer[6] = 2;
    trailer[7] = 1;
    trailer[15] = uint8_t(objects.size());
    // For twelve levels the table starts at 8 + 36 + 1004 = 1048, stored as 04 18.
    trailer[30] = uint8_t(table >> 8);
    trailer[31] = uint8_t(table);
    out.insert(out.end(), trailer.begin(), trailer.end());
    return out;
  };
  EXPECT_EQ(decodeError(encode(objectsSharing(12)), DecodeLimits{.maxExpansion = 4}), "too many bytes");
  // A little sharing stays within the allowance and decodes to full copies.
  auto v = decodeBinary(encode(objectsSharing(2)), nullptr, DecodeLimits{.maxExpansion = 4});
  ASSERT_TRUE(v);
  // Two levels give four copies of the data, 4000 bytes from an input of 1056.
  Value leaf = Value(Data{std::vector<uint8_t>(1000, 0x5A)});
  Value pair = Value(Array{leaf, leaf});
  EXPECT_EQ(*v, Value(Array{pair, pair}));
}

TEST(Bplist, DeepNestingIsRefused) {
  std::vector<std::vector<uint8_t>> objects;
  // 110 arrays and the empty one make 111 levels against a limit of 100. The objects end at 8 +
  // 220 + 1 = 229.
  for (int i = 0; i < 110; ++i) objects.push_back({0xA1, uint8_t(i + 1)});  // fits 1-byte offsets
  objects.push_back({0xA0});
  EXPECT_EQ(decodeError(handMade(objects), DecodeLimits{.maxDepth = 100}), "nesting too deep");
}
