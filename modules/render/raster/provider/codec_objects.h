// The codec objects one module instance holds natively: decoded pixels or encoded bytes
// waiting for the module to copy them into its memory, and open image sources. Named by
// 32-bit handles of their own (tagged so they never pass for a device handle) that are
// checked on every use.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

#include "tarvo/slots/slot_table.h"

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
  size_t live() const { return slots_.liveCount(); }

 private:
  struct Slot {
    std::vector<uint8_t> bytes;
    std::unique_ptr<codecs::ImageSource> source;
  };
  uint32_t store(Slot slot);
  std::optional<size_t> indexOf(uint32_t handle) const;
  const Slot* find(uint32_t handle) const;
  slots::SlotTable<Slot> slots_;
};

}  // namespace tarvo::render::raster
