#pragma once

#include "frame_executor.h"

#include "tarvo/slots/slot_table.h"

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace tarvo::raster {

// What the module's gfx_* import provider calls: surfaces and images named by 32-bit
// handles that are checked on every call (a stale or foreign handle is an error with a
// message, never a wild pointer), and command buffers executed into surfaces.
class RasterDevice {
 public:
  explicit RasterDevice(int threads = 1, CoverageBackend backend = CoverageBackend::kAgg);
  ~RasterDevice();

  // 0 on failure (bad size or format).
  uint32_t createSurface(int width, int height, PixelFormat format);
  // Draws straight into memory the caller keeps alive (a realm surface buffer).
  uint32_t wrapSurface(uint8_t* pixels, int width, int height, size_t rowBytes, PixelFormat format);
  uint32_t createImage(int width, int height, PixelFormat format, const uint8_t* pixels, size_t rowBytes,
                       bool premultiplied);
  // An image of area of a surface; 0 when the area misses it.
  uint32_t snapshot(uint32_t surface, const gfx::IRect& area, std::string* error);
  bool readPixels(uint32_t surface, const gfx::IRect& area, PixelFormat format, uint8_t* dst, size_t dstRowBytes,
                  std::string* error);
  // Executes a command buffer (copied from module memory by the caller or read in place).
  bool execute(uint32_t surface, const uint8_t* commands, size_t size, std::string* error);
  bool release(uint32_t handle, std::string* error);
  // A typeface glyph draws name by the handle returned (0 for none); released like the rest.
  uint32_t addTypeface(std::shared_ptr<render::text::Typeface> typeface);

  Surface* surface(uint32_t handle) const;
  std::shared_ptr<const RasterImage> image(uint32_t handle) const;
  std::shared_ptr<render::text::Typeface> typeface(uint32_t handle) const;
  FrameExecutor& executor() { return executor_; }

 private:
  struct Slot {
    std::unique_ptr<Surface> surface;
    std::shared_ptr<const RasterImage> image;
    std::shared_ptr<render::text::Typeface> typeface;
  };
  uint32_t store(std::unique_ptr<Surface> s, std::shared_ptr<const RasterImage> i,
                 std::shared_ptr<render::text::Typeface> t = nullptr);
  const Slot* find(uint32_t handle) const;

  FrameExecutor executor_;
  slots::SlotTable<Slot> slots_;
};

}  // namespace tarvo::raster
