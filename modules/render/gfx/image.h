#pragma once

#include "geometry.h"
#include "raster_backend.h"
#include "ref_counted.h"

#include <memory>
#include <vector>

namespace tarvo::gfx {

enum class FilterMode : uint8_t { kNearest, kLinear };
enum class MipmapMode : uint8_t { kNone, kNearest, kLinear };

// How an image is sampled: nearest or linear with an optional mipmap mode, or the
// cubic filter with coefficients B and C.
struct SamplingOptions {
  FilterMode filter = FilterMode::kNearest;
  MipmapMode mipmap = MipmapMode::kNone;
  bool useCubic = false;
  float cubicB = 0, cubicC = 0;

  static SamplingOptions nearest() { return {}; }
  static SamplingOptions linear(MipmapMode m = MipmapMode::kNone) { return {FilterMode::kLinear, m, false, 0, 0}; }
  // The B = C = 1/3 filter, smooth without ringing.
  static SamplingOptions mitchell() { return {FilterMode::kNearest, MipmapMode::kNone, true, 1.f / 3, 1.f / 3}; }
  static SamplingOptions cubic(float b, float c) { return {FilterMode::kNearest, MipmapMode::kNone, true, b, c}; }
  friend bool operator==(const SamplingOptions&, const SamplingOptions&) = default;
};

// Strict: sample only texels inside the source rectangle; fast: neighbours outside it may
// bleed in through filtering.
enum class SrcRectConstraint : uint8_t { kStrict, kFast };

// An immutable image. Pixels made in the module keep their premultiplied RGBA bytes here
// (so recordings can be serialised); the native side names its copy with a handle.
class Image : public RefCounted {
 public:
  // Null unless width, height > 0 and pixels hold width·height·4 bytes.
  static Ref<Image> makeFromRGBA(int width, int height, std::vector<uint8_t> premulRGBA);
  // An image that exists only natively (a snapshot, a decoded file).
  static Ref<Image> makeNative(int width, int height, uint32_t handle);

  // Where an image whose pixels live elsewhere (a texture) finds its current native copy
  // each time it is drawn; it owns that copy.
  class Source {
   public:
    virtual ~Source() = default;
    // The native image to draw with now, 0 when there is none.
    virtual uint32_t currentHandle() = 0;
  };
  static Ref<Image> makeFromSource(int width, int height, std::unique_ptr<Source> source);

  const Image* asImage() const override { return this; }

  int width() const { return width_; }
  int height() const { return height_; }
  Rect bounds() const { return Rect::makeWH(float(width_), float(height_)); }
  uint32_t uniqueId() const { return id_; }
  const std::vector<uint8_t>& pixels() const { return pixels_; }
  bool hasPixels() const { return !pixels_.empty(); }
  uint32_t nativeHandle() const { return source_ ? source_->currentHandle() : handle_; }
  // Set once, by whoever uploaded the pixels to the native side.
  void setNativeHandle(uint32_t h) const { handle_ = h; }
  // As setNativeHandle, and the native copy is released with this image.
  void adoptNativeHandle(uint32_t h, RasterBackend* owner) const {
    handle_ = h;
    owner_ = owner;
  }
  ~Image() override {
    if (owner_ && handle_) owner_->release(handle_);
  }

 private:
  Image(int w, int h, std::vector<uint8_t> px, uint32_t handle)
      : width_(w), height_(h), id_(nextUniqueId()), pixels_(std::move(px)), handle_(handle) {}
  int width_, height_;
  uint32_t id_;
  std::vector<uint8_t> pixels_;
  mutable uint32_t handle_;
  mutable RasterBackend* owner_ = nullptr;
  std::unique_ptr<Source> source_;
};

}  // namespace tarvo::gfx
