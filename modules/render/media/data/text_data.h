// Text data on demand: which break dictionaries (Myanmar 1, Khmer 2, Lao 4, Thai 8) a text
// needs, whether it may be laid out now, and the registration of the one accepted package.
#pragma once

#include <array>
#include <cstdint>
#include <vector>

namespace tarvo::render::media {

// Answers the dictionary bit of one code point at or above U+0E00 (0 when it needs none).
using ComplexScriptLookup = int (*)(uint32_t codePoint);

// Demand bitmask, 0 for an empty text, −1 for bad arguments. UTF-16 lengths count units.
int32_t textDemandUtf8(const uint8_t* text, int32_t length, ComplexScriptLookup lookup);
int32_t textDemandUtf16(const uint8_t* text, int32_t units, ComplexScriptLookup lookup);

// Require codes: 0 may lay out now, 1 bad arguments, 2 register the package first.
int32_t textRequireUtf8(const uint8_t* text, int32_t length, bool registered, ComplexScriptLookup lookup);
int32_t textRequireUtf16(const uint8_t* text, int32_t units, bool registered, ComplexScriptLookup lookup);

// The accepted package: its size, its 304-byte header and its SHA-256 digest are build
// constants. The build's package carries the four items' names and offsets in an ICU common
// data table; the dictionaries themselves come with the system's ICU here, so their bytes
// in the package are zero.
constexpr int32_t kTextDataPackageSize = 527248;
constexpr int32_t kTextDataHeaderSize = 304;
const std::array<uint8_t, kTextDataHeaderSize>& textDataExpectedHeader();
const std::array<uint8_t, 32>& textDataExpectedDigest();
std::vector<uint8_t> makeTextDataPackage();

// Registration results (ICU error codes): 0 registered or already, 3 not the accepted
// package, 7 the copy could not be allocated.
constexpr int32_t kTextDataRegistered = 0;
constexpr int32_t kTextDataRefused = 3;
constexpr int32_t kTextDataNoMemory = 7;

// The module-wide slot: 0 until registered, then the address of the block holding the copy
// (kept for the slot's whole life: the registered data lives as long as the module instance).
class TextDataSlot {
 public:
  TextDataSlot() = default;
  ~TextDataSlot();
  TextDataSlot(const TextDataSlot&) = delete;
  TextDataSlot& operator=(const TextDataSlot&) = delete;

  int32_t registerPackage(const uint8_t* bytes, int32_t length);
  bool ready() const { return block_ != nullptr; }
  // The 16-byte aligned copy, or null.
  const uint8_t* data() const { return aligned_; }

 private:
  uint8_t* block_ = nullptr;
  uint8_t* aligned_ = nullptr;
};

}  // namespace tarvo::render::media
