/*
 * Keeps surfaces, images and typefaces in one slot table and names each by a 32-bit handle, so
 * that drawing commands can refer to them by number. New objects enter through store(), and later
 * calls turn a handle back into its slot before touching anything. Failures come back as 0, null
 * or false, with a message where the method takes an error string and the caller passed one.
 */
#include "raster_device.h"

namespace tarvo::raster {

namespace {
// Handle = slot index + 1 in the low 24 bits, the slot's generation in the high 8, so a
// released handle stops working when its slot is reused.
using DeviceHandles = slots::PackedHandles<24, 8>;
}  // namespace

RasterDevice::RasterDevice(int threads, CoverageBackend backend) : executor_(threads, backend) {}
RasterDevice::~RasterDevice() = default;

uint32_t RasterDevice::store(std::unique_ptr<Surface> s, std::shared_ptr<const RasterImage> i,
                             std::shared_ptr<render::text::Typeface> t) {
  // A factory's null result ends here, so the creating methods pass it on unchecked and the caller
  // gets 0 without a slot being used up.
  if (!s && !i && !t) return 0;
  const std::optional<size_t> index = slots_.take(DeviceHandles::kIndexLimit);
  // With no slot to be had, the arguments drop their hold on the object on return, so the caller
  // has nothing to release.
  if (!index) return 0;
  Slot& slot = slots_[*index];
  // All three fields are assigned, nulls included, so nothing the slot held before shows through
  // under the new handle.
  slot.surface = std::move(s);
  slot.image = std::move(i);
  slot.typeface = std::move(t);
  // Slot index 4 at generation 2 gives 0x02000005. The added 1 keeps handles from being 0, which
  // is left to mean failure.
  return DeviceHandles::make(*index, slots_.generation(*index));
}

const RasterDevice::Slot* RasterDevice::find(uint32_t handle) const {
  const std::optional<size_t> index = DeviceHandles::indexIn(slots_, handle);
  return index ? &slots_[*index] : nullptr;
}

// Borrowed: the slot keeps ownership. A live handle of an image or typeface gives null too, since
// its surface field is empty.
Surface* RasterDevice::surface(uint32_t handle) const {
  const Slot* s = find(handle);
  return s ? s->surface.get() : nullptr;
}

// Returns a share, so the image outlives a release of its handle for as long as the caller holds
// it.
std::shared_ptr<const RasterImage> RasterDevice::image(uint32_t handle) const {
  const Slot* s = find(handle);
  return s ? s->image : nullptr;
}

std::shared_ptr<render::text::Typeface> RasterDevice::typeface(uint32_t handle) const {
  const Slot* s = find(handle);
  return s ? s->typeface : nullptr;
}

uint32_t RasterDevice::addTypeface(std::shared_ptr<render::text::Typeface> typeface) {
  return store(nullptr, nullptr, std::move(typeface));
}

uint32_t RasterDevice::createSurface(int width, int height, PixelFormat format) {
  return store(Surface::make(width, height, format), nullptr);
}

uint32_t RasterDevice::wrapSurface(uint8_t* pixels, int width, int height, size_t rowBytes, PixelFormat format) {
  return store(Surface::wrap(pixels, width, height, rowBytes, format), nullptr);
}

uint32_t RasterDevice::createImage(int width, int height, PixelFormat format, const uint8_t* pixels, size_t rowBytes,
                                   bool premultiplied) {
  return store(nullptr, RasterImage::makeFromPixels(width, height, format, pixels, rowBytes, premultiplied));
}

uint32_t RasterDevice::snapshot(uint32_t handle, const gfx::IRect& area, std::string* error) {
  Surface* s = surface(handle);
  if (!s) {
    if (error) *error = "snapshot of a stale or unknown surface handle " + std::to_string(handle);
    return 0;
  }
  // The image gets a slot and handle of its own, to be released separately from the surface's.
  uint32_t image = store(nullptr, s->snapshot(area));
  if (!image && error) *error = "snapshot area misses the surface";
  return image;
}

bool RasterDevice::readPixels(uint32_t handle, const gfx::IRect& area, PixelFormat format, uint8_t* dst,
                              size_t dstRowBytes, std::string* error) {
  Surface* s = surface(handle);
  if (!s) {
    if (error) *error = "read-back from a stale or unknown surface handle " + std::to_string(handle);
    return false;
  }
  if (!s->readPixels(area, format, dst, dstRowBytes)) {
    if (error) *error = "read-back area misses the surface or the destination is too small";
    return false;
  }
  return true;
}

bool RasterDevice::execute(uint32_t handle, const uint8_t* commands, size_t size, std::string* error) {
  Surface* s = surface(handle);
  if (!s) {
    if (error) *error = "commands for a stale or unknown surface handle " + std::to_string(handle);
    return false;
  }
  // The target is resolved once, before any command runs; images and typefaces are looked up by
  // handle as the executor asks for them.
  return executor_.execute(
      commands, size, [this](uint32_t h) { return image(h); }, [this](uint32_t h) { return typeface(h); }, *s, error);
}

bool RasterDevice::release(uint32_t handle, std::string* error) {
  // Serves all three kinds alike, as only the slot is checked and not what it holds.
  const std::optional<size_t> index = DeviceHandles::indexIn(slots_, handle);
  if (!index) {
    if (error) *error = "release of a stale or unknown handle " + std::to_string(handle);
    return false;
  }
  return slots_.release(*index);
}

}  // namespace tarvo::raster
