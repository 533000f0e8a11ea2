#include "raster_image.h"

#include "lanes/pixel_conversions.h"

#include <algorithm>
#include <cstring>

namespace tarvo::raster {

std::shared_ptr<RasterImage> RasterImage::makeFromPixels(int width, int height, PixelFormat format,
                                                         const uint8_t* pixels, size_t rowBytes, bool premultiplied) {
  if (width <= 0 || height <= 0 || width > 32767 || height > 32767 || !pixels) return nullptr;
  if (rowBytes < size_t(width) * bytesPerPixel(format)) return nullptr;
  if (!premultiplied && (format == PixelFormat::kA8 || format == PixelFormat::kF16)) return nullptr;
  auto image = std::shared_ptr<RasterImage>(new RasterImage(width, height));
  image->alphaOnly_ = format == PixelFormat::kA8;
  if (format == PixelFormat::kF16) {
    // Kept as floats: a half-float surface holds values outside 0…1 (signed distances,
    // normals) that its snapshot must hand on unchanged.
    std::vector<float> texels(size_t(width) * height * 4);
    for (int y = 0; y < height; ++y) {
      const uint8_t* row = pixels + size_t(y) * rowBytes;
      for (int x = 0; x < width; ++x) {
        const PremulColor c = loadPixel(format, row + size_t(x) * 8);
        float* t = texels.data() + (size_t(y) * width + x) * 4;
        t[0] = c.r, t[1] = c.g, t[2] = c.b, t[3] = c.a;
      }
    }
    image->floatLevels_.push_back(std::move(texels));
    image->floatBase_ = image->floatLevels_[0].data();
    image->sizes_.push_back({width, height});
    return image;
  }
  // Every branch below writes each texel whole, so the bytes start unfilled (a snapshot of
  // a surface is taken every frame).
  auto px = std::make_unique_for_overwrite<uint8_t[]>(size_t(width) * height * 4);
  if (premultiplied && (format == PixelFormat::kRGBA8888 || format == PixelFormat::kBGRA8888)) {
    // A byte read as a unit value and stored back is the byte again, so premultiplied
    // 8888 texels are the source's bytes (red and blue swapped from BGRA): copied whole,
    // as snapshots of a frame's surfaces are taken every frame.
    const bool bgra = format == PixelFormat::kBGRA8888;
    for (int y = 0; y < height; ++y) {
      const uint8_t* row = pixels + size_t(y) * rowBytes;
      uint8_t* out = px.get() + size_t(y) * width * 4;
      if (!bgra) {
        std::memcpy(out, row, size_t(width) * 4);
        continue;
      }
      for (int x = 0; x < width; ++x, row += 4, out += 4) {
        out[0] = row[2], out[1] = row[1], out[2] = row[0], out[3] = row[3];
      }
    }
    image->levels_.push_back(std::move(px));
    image->base_ = image->levels_[0].get();
    image->sizes_.push_back({width, height});
    return image;
  }
  if (!premultiplied) {
    // Unpremultiplied 8888 (the only unpremultiplied input): premultiplied by the rounding
    // every pixel conversion uses, red and blue swapped from BGRA.
    const bool bgra = format == PixelFormat::kBGRA8888;
    for (int y = 0; y < height; ++y)
      lanes::premultiplyRow(pixels + size_t(y) * rowBytes, px.get() + size_t(y) * width * 4, size_t(width), bgra);
    image->levels_.push_back(std::move(px));
    image->base_ = image->levels_[0].get();
    image->sizes_.push_back({width, height});
    return image;
  }
  for (int y = 0; y < height; ++y) {
    const uint8_t* row = pixels + size_t(y) * rowBytes;
    for (int x = 0; x < width; ++x) {
      const PremulColor c = loadPixel(format, row + size_t(x) * bytesPerPixel(format));
      storePixel(PixelFormat::kRGBA8888, px.get() + (size_t(y) * width + x) * 4, c);
    }
  }
  image->levels_.push_back(std::move(px));
  image->base_ = image->levels_[0].get();
  image->sizes_.push_back({width, height});
  return image;
}

void RasterImage::buildMips() const {
  std::call_once(mipsOnce_, [this] {
    int w = width_, h = height_;
    while (w > 1 || h > 1) {
      int nw = std::max(1, w / 2), nh = std::max(1, h / 2);
      if (floatBase_) {
        // The same box filter in floats, without rounding or clamping.
        const std::vector<float>& src = floatLevels_.back();
        std::vector<float> dst(size_t(nw) * nh * 4);
        for (int y = 0; y < nh; ++y)
          for (int x = 0; x < nw; ++x)
            for (int c = 0; c < 4; ++c) {
              int x0 = std::min(2 * x, w - 1), x1 = std::min(2 * x + 1, w - 1);
              int y0 = std::min(2 * y, h - 1), y1 = std::min(2 * y + 1, h - 1);
              float sum = src[(size_t(y0) * w + x0) * 4 + c] + src[(size_t(y0) * w + x1) * 4 + c] +
                          src[(size_t(y1) * w + x0) * 4 + c] + src[(size_t(y1) * w + x1) * 4 + c];
              dst[(size_t(y) * nw + x) * 4 + c] = sum * 0.25f;
            }
        floatLevels_.push_back(std::move(dst));
        sizes_.push_back({nw, nh});
        w = nw;
        h = nh;
        continue;
      }
      const uint8_t* src = levels_.back().get();
      auto dst = std::make_unique_for_overwrite<uint8_t[]>(size_t(nw) * nh * 4);  // each texel is written
      // Box filter over the 2×2 (or 1×2, 2×1) texels each new texel covers.
      for (int y = 0; y < nh; ++y)
        for (int x = 0; x < nw; ++x)
          for (int c = 0; c < 4; ++c) {
            int x0 = std::min(2 * x, w - 1), x1 = std::min(2 * x + 1, w - 1);
            int y0 = std::min(2 * y, h - 1), y1 = std::min(2 * y + 1, h - 1);
            unsigned sum = src[(size_t(y0) * w + x0) * 4 + c] + src[(size_t(y0) * w + x1) * 4 + c] +
                           src[(size_t(y1) * w + x0) * 4 + c] + src[(size_t(y1) * w + x1) * 4 + c];
            dst[(size_t(y) * nw + x) * 4 + c] = uint8_t((sum + 2) / 4);
          }
      levels_.push_back(std::move(dst));
      sizes_.push_back({nw, nh});
      w = nw;
      h = nh;
    }
  });
}

int RasterImage::levelCount() const {
  buildMips();
  return int(sizes_.size());
}

RasterImage::Level RasterImage::level(int index) const {
  // Level 0 never waits for (or races with) the mipmap build.
  if (index <= 0) return {width_, height_, base_, floatBase_};
  buildMips();
  index = std::clamp(index, 0, int(sizes_.size()) - 1);
  if (floatBase_) return {sizes_[index].first, sizes_[index].second, nullptr, floatLevels_[index].data()};
  return {sizes_[index].first, sizes_[index].second, levels_[index].get()};
}

}  // namespace tarvo::raster
