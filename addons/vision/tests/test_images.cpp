/*
 * Draws the pictures that the vision tests feed to the detectors, and alters them. Barcodes come
 * from the ZXing writer as a matrix of modules and are painted black on a white RGBA canvas; text
 * is drawn by cairo and copied out of its surface. Blur, rotation, alpha and stored orientation
 * are separate steps on a finished picture, so a caller can chain them. Blur and alpha change the
 * picture in place, while the two turning functions return a new one.
 */
#include "test_images.h"

#include <ZXing/BarcodeFormat.h>
#include <ZXing/BitMatrix.h>
#include <ZXing/CharacterSet.h>
#include <ZXing/MultiFormatWriter.h>
#include <cairo.h>

#include <algorithm>
#include <cmath>
#include <numbers>
#include <stdexcept>

namespace tarvo::vision::testing {

namespace {

RgbaImage drawMatrix(const ZXing::BitMatrix& matrix, std::uint32_t canvasWidth, std::uint32_t canvasHeight,
                     std::uint32_t left, std::uint32_t top) {
  // The check uses the matrix's own size, not the size asked of the writer, because the pixel
  // writes below have no bounds check of their own.
  if (left + matrix.width() > canvasWidth || top + matrix.height() > canvasHeight) {
    throw std::runtime_error("barcode does not fit its canvas");
  }
  // Filling every byte with 255 makes the canvas both white and opaque, so only the colour bytes
  // of dark modules need writing.
  RgbaImage image{canvasWidth, canvasHeight,
                  std::vector<std::uint8_t>(std::size_t(canvasWidth) * canvasHeight * 4, 255)};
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
  // Together with the widening below this keeps bytes as bytes: each becomes one character from 0
  // to 255, and the binary character set stores it back as that same byte.
  writer.setEncoding(ZXing::CharacterSet::BINARY);
  writer.setMargin(0);
  std::wstring contents;
  // Going through unsigned char matters where char is signed: byte 0xE9 must become 233, not a
  // negative value.
  for (unsigned char byte : bytes) contents += static_cast<wchar_t>(byte);
  return drawMatrix(writer.encode(contents, int(codeSize), int(codeSize)), canvasSize, canvasSize, left, top);
}

RgbaImage barcodeImage(const std::string& format, const std::string& contents, std::uint32_t canvasWidth,
                       std::uint32_t canvasHeight, std::uint32_t left, std::uint32_t top, std::uint32_t codeWidth,
                       std::uint32_t codeHeight) {
  ZXing::MultiFormatWriter writer(ZXing::BarcodeFormatFromString(format));
  // The writer adds no quiet zone, so left and top place the bars themselves and the white canvas
  // around them serves as the margin.
  writer.setMargin(0);
  const ZXing::BitMatrix matrix = writer.encode(contents, static_cast<int>(codeWidth), static_cast<int>(codeHeight));
  return drawMatrix(matrix, canvasWidth, canvasHeight, left, top);
}

namespace {

// The RGB24 surface's pixels as opaque RGBA.
RgbaImage rgbaOfSurface(cairo_surface_t* surface) {
  // Cairo may hold back drawing, so it must be flushed before the pixel memory is read directly.
  cairo_surface_flush(surface);
  const auto width = static_cast<std::uint32_t>(cairo_image_surface_get_width(surface));
  const auto height = static_cast<std::uint32_t>(cairo_image_surface_get_height(surface));
  RgbaImage image{width, height, std::vector<std::uint8_t>(std::size_t(width) * height * 4)};
  const unsigned char* data = cairo_image_surface_get_data(surface);
  // Rows may be padded, so they are stepped by cairo's stride and not by width * 4.
  const int stride = cairo_image_surface_get_stride(surface);
  for (std::uint32_t y = 0; y < height; ++y) {
    const auto* row = reinterpret_cast<const std::uint32_t*>(data + std::size_t(y) * stride);
    for (std::uint32_t x = 0; x < width; ++x) {
      std::uint8_t* p = &image.pixels[(std::size_t(y) * width + x) * 4];
      // An RGB24 pixel is a native 32-bit word with red in bits 16 to 23 and an unused top byte.
      // Shifting the word works on either byte order, and alpha has to be set by hand.
      p[0] = (row[x] >> 16) & 0xff;
      p[1] = (row[x] >> 8) & 0xff;
      p[2] = row[x] & 0xff;
      p[3] = 255;
    }
  }
  return image;
}

// Draws black text on a white canvas through `draw`, which is given the context set up for it.
template <typename Draw>
RgbaImage drawText(std::uint32_t width, std::uint32_t height, Draw draw) {
  cairo_surface_t* surface = cairo_image_surface_create(CAIRO_FORMAT_RGB24, int(width), int(height));
  cairo_t* cr = cairo_create(surface);
  cairo_set_source_rgb(cr, 1, 1, 1);
  cairo_paint(cr);
  cairo_set_source_rgb(cr, 0, 0, 0);
  cairo_select_font_face(cr, "DejaVu Sans", CAIRO_FONT_SLANT_NORMAL, CAIRO_FONT_WEIGHT_BOLD);
  draw(cr);
  cairo_destroy(cr);
  // The pixels are copied out before the surface is destroyed, since the surface owns the memory
  // they are read from.
  RgbaImage image = rgbaOfSurface(surface);
  cairo_surface_destroy(surface);
  return image;
}

}  // namespace

RgbaImage textImage(const std::string& text, std::uint32_t width, std::uint32_t height, double pixelSize) {
  return drawText(width, height, [&](cairo_t* cr) {
    cairo_set_font_size(cr, pixelSize);
    cairo_text_extents_t extents;
    cairo_text_extents(cr, text.c_str(), &extents);
    // Centres the ink, not the advance box. The bearings lead from the pen position to the ink's
    // corner: on a 480 wide canvas, ink 300 wide with a bearing of 4 puts the pen at 86, and the
    // ink starts at 90.
    cairo_move_to(cr, (width - extents.width) / 2 - extents.x_bearing,
                  (height - extents.height) / 2 - extents.y_bearing);
    cairo_show_text(cr, text.c_str());
  });
}

RgbaImage textLinesImage(const std::vector<TextLine>& lines, std::uint32_t width, std::uint32_t height) {
  return drawText(width, height, [&](cairo_t* cr) {
    for (const auto& line : lines) {
      // The font face is set once by drawText and stays in force, so only the size changes from
      // line to line.
      cairo_set_font_size(cr, line.size);
      cairo_move_to(cr, line.left, line.baseline);
      cairo_show_text(cr, line.text.c_str());
    }
  });
}

RgbaImage linearCodeImage(const std::string& format, const std::string& contents, std::uint32_t moduleSize,
                          std::uint32_t border, std::uint32_t barHeight) {
  ZXing::MultiFormatWriter writer(ZXing::BarcodeFormatFromString(format));
  writer.setMargin(0);
  // One pixel a module from the writer, widened here so every module is exactly `moduleSize`.
  const ZXing::BitMatrix bars = writer.encode(contents, 1, 1);
  // A code of 95 modules at 3 pixels with a border of 10 gives a picture 95 * 3 + 20 = 305 pixels
  // wide.
  const std::uint32_t width = bars.width() * moduleSize + 2 * border;
  const std::uint32_t height = barHeight + 2 * border;
  RgbaImage image{width, height, std::vector<std::uint8_t>(std::size_t(width) * height * 4, 255)};
  for (std::uint32_t y = border; y < border + barHeight; ++y) {
    for (std::uint32_t x = 0; x < bars.width() * moduleSize; ++x) {
      // Row 0 stands for the full height, as the bars of a 1-D code are the same all the way down.
      // With 3 pixels a module, pixels 6 to 8 all read module 2.
      if (!bars.get(int(x / moduleSize), 0)) continue;
      std::uint8_t* p = &image.pixels[(std::size_t(y) * width + border + x) * 4];
      p[0] = p[1] = p[2] = 0;
    }
  }
  return image;
}

// Works in two passes, along rows and then down columns, which gives the same result as a square
// kernel at far less cost. Alpha is left as it was.
void gaussianBlur(RgbaImage& image, double sigma) {
  // A sigma of zero means no blur, and would divide by zero in the kernel.
  if (sigma <= 0) return;
  // Three standard deviations hold nearly all the weight: sigma 1.5 gives radius 5 and 11 weights.
  const int radius = static_cast<int>(std::ceil(3 * sigma));
  std::vector<double> kernel(2 * radius + 1);
  double sum = 0;
  for (int i = -radius; i <= radius; ++i) sum += kernel[i + radius] = std::exp(-(i * i) / (2 * sigma * sigma));
  // The weights must add up to 1, or flat areas would change brightness.
  for (double& k : kernel) k /= sum;

  const int w = int(image.width), h = int(image.height);
  auto at = [&](int x, int y, int c) -> std::uint8_t& { return image.pixels[(std::size_t(y) * w + x) * 4 + c]; };
  // The row pass is kept as doubles so that rounding happens once, at the end. It also lets the
  // column pass overwrite the image while it reads only from here.
  std::vector<double> across(std::size_t(w) * h);
  for (int c = 0; c < 3; ++c) {
    for (int y = 0; y < h; ++y) {
      for (int x = 0; x < w; ++x) {
        double v = 0;
        for (int i = -radius; i <= radius; ++i) v += kernel[i + radius] * at(std::clamp(x + i, 0, w - 1), y, c);
        across[std::size_t(y) * w + x] = v;
      }
    }
    for (int y = 0; y < h; ++y) {
      for (int x = 0; x < w; ++x) {
        double v = 0;
        for (int i = -radius; i <= radius; ++i) {
          v += kernel[i + radius] * across[std::size_t(std::clamp(y + i, 0, h - 1)) * w + x];
        }
        at(x, y, c) = static_cast<std::uint8_t>(std::clamp(std::lround(v), 0L, 255L));
      }
    }
  }
}

RgbaImage rotated(const RgbaImage& image, double degrees) {
  const double turn = degrees * std::numbers::pi / 180, cosine = std::cos(turn), sine = std::sin(turn);
  const double sw = image.width, sh = image.height;
  // Snap to whole pixels so quarter turns stay exact.
  auto snapped = [](double v) { return std::round(v * 1e6) / 1e6; };
  // The cosine of 90 degrees is a tiny number instead of zero, so an unsnapped side of 120 pixels
  // could come out just above 120 and be rounded up to 121.
  const auto width = static_cast<std::uint32_t>(std::ceil(snapped(std::abs(sw * cosine) + std::abs(sh * sine))));
  const auto height = static_cast<std::uint32_t>(std::ceil(snapped(std::abs(sw * sine) + std::abs(sh * cosine))));
  RgbaImage out{width, height, std::vector<std::uint8_t>(std::size_t(width) * height * 4, 255)};
  auto source = [&](int x, int y, int c) -> double {
    // Points outside the source count as white, so the corners fill with canvas and the picture's
    // edges blend into it.
    if (x < 0 || y < 0 || x >= int(image.width) || y >= int(image.height)) return 255;
    return image.pixels[(std::size_t(y) * image.width + x) * 4 + c];
  };
  for (std::uint32_t y = 0; y < height; ++y) {
    for (std::uint32_t x = 0; x < width; ++x) {
      // The source point shown at this pixel's centre (y grows downward, so clockwise is +angle).
      const double dx = x + 0.5 - width / 2.0, dy = y + 0.5 - height / 2.0;
      // Each output pixel looks up its source through the inverse turn, so no holes appear.
      // Turning 3 x 2 by 90 degrees, output (0, 0) has offsets -0.5 and -1 and reads source (0,
      // 1): the bottom left corner moves to the top left.
      const double sx = cosine * dx + sine * dy + sw / 2 - 0.5;
      const double sy = -sine * dx + cosine * dy + sh / 2 - 0.5;
      const int x0 = int(std::floor(sx)), y0 = int(std::floor(sy));
      // When rounding error leaves sx just under a whole number, floor picks the pixel before it,
      // and the snapped fraction of 1 moves the full weight to the right neighbour.
      const double fx = snapped(sx - x0), fy = snapped(sy - y0);
      for (int c = 0; c < 3; ++c) {
        const double v = (1 - fy) * ((1 - fx) * source(x0, y0, c) + fx * source(x0 + 1, y0, c)) +
                         fy * ((1 - fx) * source(x0, y0 + 1, c) + fx * source(x0 + 1, y0 + 1, c));
        out.pixels[(std::size_t(y) * width + x) * 4 + c] =
            static_cast<std::uint8_t>(std::clamp(std::lround(v), 0L, 255L));
      }
    }
  }
  return out;
}

// The old alpha is not taken into account, so colours are expected to be straight; premultiplying
// twice would darken them twice.
void setAlpha(RgbaImage& image, std::uint8_t alpha, bool premultiply) {
  for (std::size_t i = 0; i < image.pixels.size(); i += 4) {
    if (premultiply) {
      // Adding 127 rounds to the nearest value: 200 at alpha 128 gives 25727 / 255 = 100.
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
      // In a 3 x 2 upright picture, the top left pixel (0, 0) is stored at (0, 2), the bottom left
      // of the 2 x 3 buffer.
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
