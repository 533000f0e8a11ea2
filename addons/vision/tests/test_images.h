#pragma once
// RGBA test images: barcodes drawn by zxing-cpp's writer and text drawn with cairo.

#include <cstdint>
#include <string>
#include <vector>

namespace tarvo::vision::testing {

struct RgbaImage {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::vector<std::uint8_t> pixels;  // R, G, B, A; straight alpha
};

// A barcode of zxing-cpp's format name ("QRCode", "Code128", "EAN-13", "ITF", "Code39") with
// `contents`, `moduleSize` pixels a module, placed at (left, top) on a white canvas.
RgbaImage barcodeImage(const std::string& format, const std::string& contents, std::uint32_t canvasWidth,
                       std::uint32_t canvasHeight, std::uint32_t left, std::uint32_t top, std::uint32_t codeWidth,
                       std::uint32_t codeHeight);

// A QR code holding raw bytes (not text), `codeSize` pixels wide at (left, top).
RgbaImage binaryQrImage(const std::string& bytes, std::uint32_t canvasSize, std::uint32_t left, std::uint32_t top,
                        std::uint32_t codeSize);

// A 1-D code of zxing-cpp's format name ("EAN-8", "UPC-E", "Code128", …): `moduleSize` pixels a
// module, bars `barHeight` pixels high, with a white `border` on every side.
RgbaImage linearCodeImage(const std::string& format, const std::string& contents, std::uint32_t moduleSize,
                          std::uint32_t border, std::uint32_t barHeight);

// Blurs the picture with a Gaussian of standard deviation `sigma` pixels (edges repeat their
// outermost pixels), as an out-of-focus camera would.
void gaussianBlur(RgbaImage& image, double sigma);

// The picture turned `degrees` clockwise about its centre onto a white canvas just large enough
// to hold all of it (bilinear sampling).
RgbaImage rotated(const RgbaImage& image, double degrees);

// One line of text drawn by `textLinesImage`: left edge, baseline and size in pixels.
struct TextLine {
  std::string text;
  double size = 0;
  double left = 0;
  double baseline = 0;
};

// Lines of text in black on a white canvas, each at its own place and size.
RgbaImage textLinesImage(const std::vector<TextLine>& lines, std::uint32_t width, std::uint32_t height);

// `text` in black on white, about `pixelSize` pixels high, upright.
RgbaImage textImage(const std::string& text, std::uint32_t width, std::uint32_t height, double pixelSize);

// Gives every pixel the alpha `alpha`, keeping the colour; premultiplies it when asked.
void setAlpha(RgbaImage& image, std::uint8_t alpha, bool premultiply);

// The buffer that, read through EXIF orientation 6, shows `upright` (it is rotated a quarter
// turn counter-clockwise).
RgbaImage storedForOrientation6(const RgbaImage& upright);

}  // namespace tarvo::vision::testing
