/*
 * Checks the entry tables and GIF arguments that side modules pass as addresses in linear memory,
 * and remembers the accepted tables. Ranges are tested with holds before anything is read, because
 * u32 and the byte comparisons do no checking of their own. A stored address doubles as the ready
 * flag, so address 0 is refused.
 */
#include "media/data/side_modules.h"

#include <cstring>
#include <initializer_list>

namespace tarvo::render::media {

// The caller must have checked that four bytes fit. Reading bytewise gives little-endian order at
// any alignment.
uint32_t LinearMemory::u32(uint32_t address) const {
  const uint8_t* p = base + address;
  return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}

int32_t SideModuleTables::installGif(const LinearMemory& memory, uint32_t address) {
  if (address == 0 || address % 4 != 0 || !memory.holds(address, 16)) return kGifRefused;
  if (memory.u32(address) != 1 || memory.u32(address + 4) != 3) return kGifRefused;
  if (memory.u32(address + 8) == 0 || memory.u32(address + 12) == 0) return kGifRefused;
  // The first table stays: a second install is refused, even with the same address.
  if (gif_ != 0) return kGifRefused;
  gif_ = address;
  return kGifInstalled;
}

int32_t SideModuleTables::installSkottie(const LinearMemory& memory, uint32_t address) {
  if (address == 0 || !memory.holds(address, 8)) return kSkottieRefused;
  if (memory.u32(address) != 1 || memory.u32(address + 4) != 3) return kSkottieRefused;
  if (skottie_ != 0) return kSkottieRefused;
  skottie_ = address;
  return kSkottieInstalled;
}

bool looksLikeGif(const uint8_t* bytes, uint64_t length) {
  return bytes != nullptr && length >= 4 && std::memcmp(bytes, "GIF8", 4) == 0;
}

int32_t gifRequire(const LinearMemory& memory, uint32_t bytes, uint32_t length, bool gifInstalled) {
  // Bad arguments are reported even when the module is installed; a null address is accepted only
  // with length 0.
  if ((bytes == 0 && length != 0) || !memory.holds(bytes, length)) return 1;
  if (length < 4 || gifInstalled) return 0;
  // Compared in place: in the module the memory's base is address 0, so a null test of
  // base + bytes would be folded into one of the base alone.
  return std::memcmp(memory.base + bytes, "GIF8", 4) == 0 ? 2 : 0;
}

int32_t gifAssetsStatus(const LinearMemory& memory, uint32_t count, uint32_t names, uint32_t datas, uint32_t sizes) {
  if (count == 0) return 0;
  if (count > memory.size / 4) return 1;
  for (uint32_t array : {names, datas, sizes})
    if (array == 0 || array % 4 != 0 || !memory.holds(array, uint64_t(count) * 4)) return 1;
  for (uint32_t i = 0; i < count; ++i) {
    const uint32_t name = memory.u32(names + 4 * i), data = memory.u32(datas + 4 * i), size = memory.u32(sizes + 4 * i);
    if (name == 0 || name >= memory.size) return 1;
    // The name's terminating zero must lie inside memory, or reading the name would run past its
    // end.
    if (std::memchr(memory.base + name, 0, size_t(memory.size - name)) == nullptr) return 1;
    // A null data address is valid only for an empty asset.
    if (data == 0) {
      if (size != 0) return 1;
      continue;
    }
    if (!memory.holds(data, size)) return 1;
  }
  return 0;
}

}  // namespace tarvo::render::media
