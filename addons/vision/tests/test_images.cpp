#include "test_images.h"

#include <ZXing/BarcodeFormat.h>
#include <ZXing/BitMatrix.h>
#include <ZXing/CharacterSet.h>
#include <ZXing/MultiFormatWriter.h>
#include <cairo.h>

#include <stdexcept>

namespace tarvo::vision::testing {

namespace {

RgbaImage drawMatrix(const ZXing::BitMatrix& matrix, std::uint32_t canvasWidth, std::uint32_t canvasHeight,
                     std::uint32_t left, std::uint32_t top) {
  if (left + matrix.width() > canvasWidth || top + matrix.height() > canvasHeight) {
    throw std::runtime_error("barcode does not fit its canvas");
  }
  RgbaImage image{canvasWidth, canvasHeight, std::vector<std::uint8_t>(std::size_t(canvasWidth) * canvasHeight * 4, 255)};
  for (int y = 0; y < matrix.height(); ++y) {
    for (int x = 0; x < matrix.width(); ++x) {
      if (!matrix.get(x, y)) continue;
      std::uint8_t* p = &image.pixels[((top + y) * std::size_t(canvasWidth) + left + x) * 4];
      p[0] = p[1] = p[2] = 0;
    }
  }
  return image;
}

}  // namespace

RgbaImage binaryQrImage(const std::string& bytes, std::uint32_t canvasSize, std::uint32_t left, std::uint32_t top,
                        std::uint32_t codeSize) {
  ZXing::MultiFormatWriter writer(ZXing::BarcodeFormat::QRCode);
  writer.setEncoding(ZXing::CharacterSet::BINARY);
  writer.setMargin(0);
  std::wstring contents;
  for (unsigned char byte : bytes) contents += static_cast<wchar_t>(byte);
  return drawMatrix(writer.encode(contents, int(codeSize), int(codeSize)), canvasSize, canvasSize, left, top);
}

RgbaImage barcodeImage(const std::string& format, const std::string& contents, std::uint32_t canvasWidth,
                       std::uint32_t canvasHeight, std::uint32_t left, std::uint32_t top,
                       std::uint32_t codeWidth, std::uint32_t codeHeight) {
  ZXing::MultiFormatWriter writer(ZXing::BarcodeFormatFromString(format));
  writer.setMargin(0);
  const ZXing::BitMatrix matrix = writer.encode(contents, static_cast<int>(codeWidth), static_cast<int>(codeHeight));
  return drawMatrix(matrix, canvasWidth, canvasHeight, left, top);
}

RgbaImage textImage(const std::string& text, std::uint32_t width, std::uint32_t height, double pixelSize) {
  cairo_surface_t* surface = cairo_image_surface_create(CAIRO_FORMAT_RGB24, int(width), int(height));
  cairo_t* cr = cairo_create(surface);
  cairo_set_source_rgb(cr, 1, 1, 1);
  cairo_paint(cr);
  cairo_set_source_rgb(cr, 0, 0, 0);
  cairo_select_font_face(cr, "DejaVu Sans", CAIRO_FONT_SLANT_NORMAL, CAIRO_FONT_WEIGHT_BOLD);
  cairo_set_font_size(cr, pixelSize);
  cairo_text_extents_t extents;
  cairo_text_extents(cr, text.c_str(), &extents);
  cairo_move_to(cr, (width - extents.width) / 2 - extents.x_bearing, (height - extents.height) / 2 - extents.y_bearing);
  cairo_show_text(cr, text.c_str());
  cairo_destroy(cr);
  cairo_surface_flush(surface);

  RgbaImage image{width, height, std::vector<std::uint8_t>(std::size_t(width) * height * 4)};
  const unsigned char* data = cairo_image_surface_get_data(surface);
  const int stride = cairo_image_surface_get_stride(surface);
  for (std::uint32_t y = 0; y < height; ++y) {
    const auto* row = reinterpret_cast<const std::uint32_t*>(data + std::size_t(y) * stride);
    for (std::uint32_t x = 0; x < width; ++x) {
      std::uint8_t* p = &image.pixels[(std::size_t(y) * width + x) * 4];
      p[0] = (row[x] >> 16) & 0xff;
      p[1] = (row[x] >> 8) & 0xff;
      p[2] = row[x] & 0xff;
      p[3] = 255;
    }
  }
  cairo_surface_destroy(surface);
  return image;
}

void setAlpha(RgbaImage& image, std::uint8_t alpha, bool premultiply) {
  for (std::size_t i = 0; i < image.pixels.size(); i += 4) {
    if (premultiply) {
      for (int c = 0; c < 3; ++c) image.pixels[i + c] = std::uint8_t((image.pixels[i + c] * alpha + 127) / 255);
    }
    image.pixels[i + 3] = alpha;
  }
}

RgbaImage storedForOrientation6(const RgbaImage& upright) {
  // Orientation 6 turns the stored picture a quarter clockwise to show it, so store it turned
  // a quarter counter-clockwise: upright (x, y) lands at stored (y, W - 1 - x).
  RgbaImage stored{upright.height, upright.width, std::vector<std::uint8_t>(upright.pixels.size())};
  for (std::uint32_t y = 0; y < upright.height; ++y) {
    for (std::uint32_t x = 0; x < upright.width; ++x) {
      const std::uint32_t sx = y, sy = upright.width - 1 - x;
      for (int c = 0; c < 4; ++c) {
        stored.pixels[(std::size_t(sy) * stored.width + sx) * 4 + c] =
            upright.pixels[(std::size_t(y) * upright.width + x) * 4 + c];
      }
    }
  }
  return stored;
}

}  // namespace tarvo::vision::testing
