// The codec objects one module instance holds natively: decoded pixels or encoded bytes
// waiting for the module to copy them into its memory, and open image sources. Named by
// 32-bit handles of their own (tagged so they never pass for a device handle) that are
// checked on every use.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "codecs/image_source.h"

namespace tarvo::render::raster {

class CodecObjects {
 public:
  uint32_t storeBytes(std::vector<uint8_t> bytes);
  uint32_t storeSource(std::unique_ptr<codecs::ImageSource> source);
  // Null for a stale or foreign handle, or one of the other kind.
  const std::vector<uint8_t>* bytes(uint32_t handle) const;
  const codecs::ImageSource* source(uint32_t handle) const;
  bool release(uint32_t handle);
  size_t live() const { return slots_.size() - free_.size(); }

 private:
  struct Slot {
    uint8_t generation = 0;
    bool used = false;
    std::vector<uint8_t> bytes;
    std::unique_ptr<codecs::ImageSource> source;
  };
  uint32_t store(Slot slot);
  const Slot* find(uint32_t handle) const;
  std::vector<Slot> slots_;
  std::vector<uint32_t> free_;
};

}  // namespace tarvo::render::raster
