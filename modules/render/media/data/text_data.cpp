/*
 * Scans UTF-8 or little-endian UTF-16 text for code points that need a break dictionary, turns the
 * resulting bitmask into a go-or-wait code, and accepts the one data package that ends the wait.
 * The demand scans OR together what the caller's lookup answers; the require functions run them
 * only while nothing is registered. Registration compares a candidate with a header built on first
 * use, then with a fixed digest, and keeps an aligned private copy in the slot. The slot's ready
 * state is what callers pass back as `registered`.
 */
#include "media/data/text_data.h"

#include <cstdlib>
#include <cstring>

#include "media/data/sha256.h"

namespace tarvo::render::media {
namespace {

// Code points below U+0E00 never need a dictionary and are never looked up.
int bitOf(uint32_t cp, ComplexScriptLookup lookup) { return cp < 0x0E00 ? 0 : lookup(cp); }

// 0 for an empty text, −1 for bad arguments, 1 to go on.
int checkArguments(const uint8_t* text, int32_t length) {
  // Length is tested before the pointer, so a null address with length 0 is an empty text and not
  // an error.
  if (length == 0) return 0;
  if (length < 0 || text == nullptr) return -1;
  return 1;
}

bool trail(uint8_t b, uint8_t low = 0x80, uint8_t high = 0xBF) { return b >= low && b <= high; }

}  // namespace

int32_t textDemandUtf8(const uint8_t* s, int32_t length, ComplexScriptLookup lookup) {
  if (int check = checkArguments(s, length); check <= 0) return check;
  const int32_t n = length;
  int32_t bits = 0;
  int32_t i = 0;
  while (i < n) {
    // Leads C0, C1 and F5 to FF match no range and keep extra at 0, so they are stepped over one
    // byte at a time.
    const uint8_t lead = s[i];
    int extra = 0;
    uint8_t low = 0x80, high = 0xBF;
    uint32_t cp = 0;
    if (lead >= 0xC2 && lead <= 0xDF) extra = 1, cp = lead & 0x1F;
    else if (lead >= 0xE0 && lead <= 0xEF) extra = 2, cp = lead & 0x0F;
    else if (lead >= 0xF0 && lead <= 0xF4) extra = 3, cp = lead & 0x07;
    if (extra == 0) {  // ASCII or a byte that cannot start a sequence
      ++i;
      continue;
    }
    // These four leads narrow the second byte only, which shuts out overlong forms (E0, F0),
    // surrogates (ED) and values above U+10FFFF (F4).
    if (lead == 0xE0) low = 0xA0;
    else if (lead == 0xED) high = 0x9F;
    else if (lead == 0xF0) low = 0x90;
    else if (lead == 0xF4) high = 0x8F;
    int32_t at = i + 1;
    bool ok = true;
    // Each continuation byte adds six bits. For E0 B8 81, cp goes 0, 0x38, 0xE01, the first Thai
    // letter. On a bad byte, at stays on that byte, so it is examined again as a possible lead.
    for (int k = 0; k < extra; ++k, ++at) {
      if (at >= n) return bits;  // cut off by the end: contributes nothing and ends the scan
      if (!(k == 0 ? trail(s[at], low, high) : trail(s[at]))) {
        ok = false;
        break;
      }
      cp = cp << 6 | (s[at] & 0x3F);
    }
    // An ill-formed sequence resumes at its first byte that is not part of the valid start.
    i = at;
    // Two-byte sequences end at U+07FF, below the first code point that is looked up, so they are
    // skipped here.
    if (ok && extra > 1) bits |= bitOf(cp, lookup);
  }
  return bits;
}

int32_t textDemandUtf16(const uint8_t* s, int32_t units, ComplexScriptLookup lookup) {
  if (int check = checkArguments(s, units); check <= 0) return check;
  // Joins two bytes, low one first, so the text needs no 2-byte alignment and the host's byte
  // order does not matter.
  auto unit = [s](int32_t k) { return uint32_t(s[2 * k] | s[2 * k + 1] << 8); };
  int32_t bits = 0;
  for (int32_t i = 0; i < units;) {
    uint32_t u = unit(i);
    // The bound on i + 1 must come before the reads of the second unit. The pair D83D DE00 gives
    // 0x10000 + 0xF400 + 0x200 = 0x1F600.
    if (u >= 0xD800 && u <= 0xDBFF && i + 1 < units && unit(i + 1) >= 0xDC00 && unit(i + 1) <= 0xDFFF) {
      bits |= bitOf(0x10000 + ((u - 0xD800) << 10) + (unit(i + 1) - 0xDC00), lookup);
      i += 2;
      continue;
    }
    // A surrogate without its partner adds no bit and advances by one unit, so the unit after it
    // is still examined by itself.
    if (u < 0xD800 || u > 0xDFFF) bits |= bitOf(u, lookup);
    ++i;
  }
  return bits;
}

namespace {
// Negative must be told apart from nonzero first, since −1 is also nonzero. A demand of 8 and one
// of 12 both become 2.
int32_t requireFrom(int32_t demand) { return demand < 0 ? 1 : demand != 0 ? 2 : 0; }
}  // namespace

int32_t textRequireUtf8(const uint8_t* text, int32_t length, bool registered, ComplexScriptLookup lookup) {
  // Arguments are checked before the registered flag, so a bad range still answers 1 after
  // registration, when the scan itself is skipped.
  if (int check = checkArguments(text, length); check <= 0) return check == 0 ? 0 : 1;
  return registered ? 0 : requireFrom(textDemandUtf8(text, length, lookup));
}

int32_t textRequireUtf16(const uint8_t* text, int32_t units, bool registered, ComplexScriptLookup lookup) {
  if (int check = checkArguments(text, units); check <= 0) return check == 0 ? 0 : 1;
  return registered ? 0 : requireFrom(textDemandUtf16(text, units, lookup));
}

const std::array<uint8_t, kTextDataHeaderSize>& textDataExpectedHeader() {
  // Built once, on the first call, and never changed afterwards, so the returned reference stays
  // valid and later calls cost no rebuild.
  static const std::array<uint8_t, kTextDataHeaderSize> header = [] {
    std::array<uint8_t, kTextDataHeaderSize> h{};
    // Writes bytes low first whatever the host's order, because the result is compared byte by
    // byte with the candidate.
    auto put16 = [&h](size_t at, uint32_t v) { h[at] = uint8_t(v), h[at + 1] = uint8_t(v >> 8); };
    auto put32 = [&](size_t at, uint32_t v) { put16(at, v & 0xFFFF), put16(at + 2, v >> 16); };
    put16(0, 144);
    h[2] = 0xDA, h[3] = 0x27;
    put16(4, 20);
    h[10] = 2;
    std::memcpy(&h[12], "CmnD", 4);
    h[16] = 1;
    h[20] = 3;
    static const char kNotice[] =
        " Copyright (C) 2016 and later: Unicode, Inc. and others. License & terms of use: "
        "http://www.unicode.org/copyright.html ";
    // Ties the copied length to the literal. The notice fills bytes 24 to 142, leaving byte 143
    // zero before the table at 144.
    static_assert(sizeof kNotice - 1 == 119);
    std::memcpy(&h[24], kNotice, 119);
    put32(144, 4);
    static const char* const kNames[4] = {"icudt78l/brkitr/burmesedict.dict", "icudt78l/brkitr/khmerdict.dict",
                                          "icudt78l/brkitr/laodict.dict", "icudt78l/brkitr/thaidict.dict"};
    // Both offsets count from byte 144, where the table starts. The first name goes to 144 + 36 =
    // 180, right after the four 8-byte entries; the first item's data would begin at 144 + 160 =
    // 304, the header's size.
    static constexpr uint32_t kOffsets[4][2] = {{36, 160}, {69, 254608}, {100, 348848}, {129, 400960}};
    for (size_t i = 0; i < 4; ++i) {
      put32(148 + i * 8, kOffsets[i][0]);
      put32(152 + i * 8, kOffsets[i][1]);
      // Copies no terminator: the array starts zeroed and the offsets leave room for one. The
      // first name has 32 characters, so 36 + 32 + 1 = 69, the second name's offset.
      std::memcpy(&h[144 + kOffsets[i][0]], kNames[i], std::strlen(kNames[i]));
    }
    return h;
  }();
  return header;
}

// Covers the whole package, zero bytes included, so a change to the header or the package size
// needs a new digest too.
const std::array<uint8_t, 32>& textDataExpectedDigest() {
  static constexpr std::array<uint8_t, 32> kDigest = {0x0b, 0xfe, 0xa4, 0x9b, 0x54, 0x09, 0x28, 0x25, 0xaa, 0x3d, 0xe7,
                                                      0x6e, 0x36, 0x02, 0x12, 0x5d, 0xf7, 0x1f, 0xf8, 0x7d, 0x54, 0x80,
                                                      0xf3, 0x47, 0x67, 0xdf, 0x5d, 0x11, 0x2a, 0x70, 0x98, 0xb0};
  return kDigest;
}

std::vector<uint8_t> makeTextDataPackage() {
  std::vector<uint8_t> package(size_t(kTextDataPackageSize), 0);
  const auto& header = textDataExpectedHeader();
  std::memcpy(package.data(), header.data(), header.size());
  return package;
}

// Frees the pointer malloc returned, not the aligned one inside it. For a slot that was never
// filled this is free(nullptr), which does nothing.
TextDataSlot::~TextDataSlot() { std::free(block_); }

int32_t TextDataSlot::registerPackage(const uint8_t* bytes, int32_t length) {
  // Address, length and header come before any digest work.
  if (bytes == nullptr || length != kTextDataPackageSize) return kTextDataRefused;
  const auto& header = textDataExpectedHeader();
  if (std::memcmp(bytes, header.data(), header.size()) != 0) return kTextDataRefused;
  if (sha256(bytes, size_t(length)) != textDataExpectedDigest()) return kTextDataRefused;
  // Comes after the checks, so a wrong package is refused even when the slot is full. A repeated
  // right one keeps the first copy, and pointers from data() stay valid.
  if (block_ != nullptr) return kTextDataRegistered;
  // The 15 spare bytes leave room to round up to a multiple of 16: a block at 0x1008 gives 0x1017,
  // masked to 0x1010.
  auto* block = static_cast<uint8_t*>(std::malloc(size_t(length) + 15));
  if (block == nullptr) return kTextDataNoMemory;
  auto* aligned = reinterpret_cast<uint8_t*>((reinterpret_cast<uintptr_t>(block) + 15) & ~uintptr_t(15));
  std::memcpy(aligned, bytes, size_t(length));
  // Set only once the copy is complete, so a failed allocation leaves the slot not ready and
  // registration can be tried again.
  block_ = block;
  aligned_ = aligned;
  return kTextDataRegistered;
}

}  // namespace tarvo::render::media
