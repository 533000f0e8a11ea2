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
                       std::uint32_t canvasHeight, std::uint32_t left, std::uint32_t top,
                       std::uint32_t codeWidth, std::uint32_t codeHeight);

// A QR code holding raw bytes (not text), `codeSize` pixels wide at (left, top).
RgbaImage binaryQrImage(const std::string& bytes, std::uint32_t canvasSize, std::uint32_t left, std::uint32_t top,
                        std::uint32_t codeSize);

// `text` in black on white, about `pixelSize` pixels high, upright.
RgbaImage textImage(const std::string& text, std::uint32_t width, std::uint32_t height, double pixelSize);

// Gives every pixel the alpha `alpha`, keeping the colour; premultiplies it when asked.
void setAlpha(RgbaImage& image, std::uint8_t alpha, bool premultiply);

// The buffer that, read through EXIF orientation 6, shows `upright` (it is rotated a quarter
// turn counter-clockwise).
RgbaImage storedForOrientation6(const RgbaImage& upright);

}  // namespace tarvo::vision::testing
