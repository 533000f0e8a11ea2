// Demand and require scans over UTF-8 and UTF-16 texts, and registration of the package.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "codecs/complex_script.h"
#include "media/data/sha256.h"
#include "media/data/text_data.h"

namespace tarvo::render::media {
namespace {

// In the cases below this lookup yields 1 for Myanmar, 2 for Khmer, 4 for Lao and 8 for Thai,
// combined over the text.
const ComplexScriptLookup kIcu = &codecs::complexScriptBit;

int demand8(const std::string& s) {
  return textDemandUtf8(reinterpret_cast<const uint8_t*>(s.data()), int32_t(s.size()), kIcu);
}
int demand16(const std::u16string& s) {
  // The length counts 16-bit units although the pointer is to bytes: one Thai letter passes 1, not
  // 2.
  return textDemandUtf16(reinterpret_cast<const uint8_t*>(s.data()), int32_t(s.size()), kIcu);
}

// Malformed bytes must not hide the letters after them. In E0 B8 41 E0 BA 81 the 41 is no trail
// byte, so the scan goes on from it and still finds Lao U+0E81, giving 4. A sequence cut by the
// end of the text adds nothing to what was already found.
TEST(TextDemand, Utf8Cases) {
  const struct {
    const char* name;
    std::string text;
    int expected;
  } cases[] = {
      {"ascii", "hello", 0},
      {"thai", "\xE0\xB8\x81", 8},
      {"thai and lao", "a\xE0\xB8\x81 \xE0\xBA\x81", 12},
      {"myanmar", "\xE1\x80\x80", 1},
      {"khmer", "\xE1\x9E\x80", 2},
      {"tai tham is SA of another script", "\xE1\xA8\xA0", 0},
      {"thai cut after its first trail byte", "\xE0\xB8", 0},
      {"a cut sequence ends the scan", "\xE0\xB8\x81\xE0\xBA", 8},
      {"bad second trail byte: the scan resumes at it", "\xE0\xB8\x41\xE0\xBA\x81", 4},
      {"bad first trail byte: resumes after the lead", "\xE0\x41\xE0\xB8\x81", 8},
      {"E0 with a trail below A0 is ill-formed", "\xE0\x80\x81", 0},
      {"surrogate as UTF-8 (ED A0 80) is ill-formed", "\xED\xA0\x80\xE0\xB8\x81", 8},
      {"bytes that cannot start", "\x80\xC1\xF5\xFF", 0},
      {"four-byte sequence looked up", "\xF0\x9F\x98\x80", 0},
  };
  for (const auto& c : cases) EXPECT_EQ(demand8(c.text), c.expected) << c.name;
}

TEST(TextDemand, Utf16CasesAndArguments) {
  EXPECT_EQ(demand16(u"\u0E01"), 8);
  EXPECT_EQ(demand16(u"\u0E01\u0E81"), 12);
  EXPECT_EQ(demand16(std::u16string(u"a") + char16_t(0xD800)), 0);  // a lone lead surrogate at the end
  // A lone trail surrogate is passed over, and the Thai letter after it still counts.
  EXPECT_EQ(demand16(std::u16string{char16_t(0xDC00), char16_t(0x0E01)}), 8);
  EXPECT_EQ(demand16(u"\U0001F600"), 0);
  const uint8_t some[2] = {};
  // Null with length 0 is an empty text. Null with length 5, or a negative length, gives −1, kept
  // apart from 0 for a text that needs nothing.
  EXPECT_EQ(textDemandUtf8(nullptr, 0, kIcu), 0);
  EXPECT_EQ(textDemandUtf8(nullptr, 5, kIcu), -1);
  EXPECT_EQ(textDemandUtf8(some, -1, kIcu), -1);
  EXPECT_EQ(textDemandUtf16(nullptr, 0, kIcu), 0);
  EXPECT_EQ(textDemandUtf16(nullptr, 5, kIcu), -1);
  EXPECT_EQ(textRequireUtf8(nullptr, 0, false, kIcu), 0);
  EXPECT_EQ(textRequireUtf8(nullptr, 5, false, kIcu), 1);
  // Bad arguments give 1 even with the flag true; 2 is for a text with a demand while the flag is
  // false.
  EXPECT_EQ(textRequireUtf16(some, -1, true, kIcu), 1);
  const std::string thai = "\xE0\xB8\x81";
  auto* t = reinterpret_cast<const uint8_t*>(thai.data());
  EXPECT_EQ(textRequireUtf8(t, 3, false, kIcu), 2);
  EXPECT_EQ(textRequireUtf8(t, 3, true, kIcu), 0);
  EXPECT_EQ(textRequireUtf8(reinterpret_cast<const uint8_t*>("abc"), 3, false, kIcu), 0);
}

TEST(Sha256, KnownDigests) {
  auto hex = [](const std::array<uint8_t, 32>& d) {
    std::string s;
    // The comma keeps both appends in the loop body, high four bits first.
    for (uint8_t b : d) s += "0123456789abcdef"[b >> 4], s += "0123456789abcdef"[b & 15];
    return s;
  };
  EXPECT_EQ(hex(sha256(reinterpret_cast<const uint8_t*>("abc"), 3)),
            "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
  // 56 bytes, the 0x80 byte and the 8-byte length make 65, one more than a 64-byte block holds.
  std::string two(56, 'a');  // the padding needs a second block
  EXPECT_EQ(hex(sha256(reinterpret_cast<const uint8_t*>(two.data()), two.size())),
            "b35439a4ac6f0948b6d6f9e3c6af0f5f590ce20f1bde7090ef7970686ec6738a");
}

TEST(TextDataRegistration, OnlyTheAcceptedPackageOnce) {
  auto package = makeTextDataPackage();
  EXPECT_EQ(sha256(package.data(), package.size()), textDataExpectedDigest());
  TextDataSlot slot;
  const int32_t size = kTextDataPackageSize;
  EXPECT_EQ(slot.registerPackage(nullptr, size), kTextDataRefused);
  EXPECT_EQ(slot.registerPackage(package.data(), size - 1), kTextDataRefused);
  // The size stays right here, so the refusal must come from the contents; flipping the lowest bit
  // changes the byte whatever it held.
  for (size_t at : {size_t(2), size_t(200), size_t(303), size_t(304), size_t(400000), package.size() - 1}) {
    auto altered = package;
    altered[at] ^= 1;
    EXPECT_EQ(slot.registerPackage(altered.data(), size), kTextDataRefused) << at;
  }
  // Eight refusals in a row leave the slot empty and still able to register the accepted package.
  EXPECT_FALSE(slot.ready());
  EXPECT_EQ(slot.registerPackage(package.data(), size), kTextDataRegistered);
  ASSERT_TRUE(slot.ready());
  const uint8_t* first = slot.data();
  EXPECT_EQ(reinterpret_cast<uintptr_t>(first) % 16, 0u);
  EXPECT_EQ(std::vector<uint8_t>(first, first + size), package);
  // Registering again reports success but must not move the data, so a pointer taken earlier stays
  // good.
  EXPECT_EQ(slot.registerPackage(package.data(), size), kTextDataRegistered);
  EXPECT_EQ(slot.data(), first);  // the first copy is kept
}

}  // namespace
}  // namespace tarvo::render::media
