// The GIF and Lottie side modules' entry tables: install checks, readiness and the GIF
// demand checks, over a view of the module's linear memory (every range is checked in it).
#pragma once

#include <cstdint>

namespace tarvo::render::media {

struct LinearMemory {
  const uint8_t* base = nullptr;
  uint64_t size = 0;
  bool holds(uint32_t address, uint64_t length) const { return address <= size && length <= size - address; }
  uint32_t u32(uint32_t address) const;
};

// The two installs report success with opposite values; named so that callers never mix them.
constexpr int32_t kGifInstalled = 0;
constexpr int32_t kGifRefused = 1;
constexpr int32_t kSkottieInstalled = 1;
constexpr int32_t kSkottieRefused = 0;

// Module-wide: the installed tables' addresses, set once and never cleared.
class SideModuleTables {
 public:
  int32_t installGif(const LinearMemory& memory, uint32_t address);
  int32_t installSkottie(const LinearMemory& memory, uint32_t address);
  bool gifReady() const { return gif_ != 0; }
  bool skottieReady() const { return skottie_ != 0; }
  uint32_t gifTable() const { return gif_; }
  uint32_t skottieTable() const { return skottie_; }

 private:
  uint32_t gif_ = 0;
  uint32_t skottie_ = 0;
};

// 0 nothing needed, 1 bad arguments, 2 install the GIF module first.
int32_t gifRequire(const LinearMemory& memory, uint32_t bytes, uint32_t length, bool gifInstalled);
// 0 valid asset arrays, 1 invalid.
int32_t gifAssetsStatus(const LinearMemory& memory, uint32_t count, uint32_t names, uint32_t datas, uint32_t sizes);
// At least four bytes beginning "GIF8".
bool looksLikeGif(const uint8_t* bytes, uint64_t length);

}  // namespace tarvo::render::media
