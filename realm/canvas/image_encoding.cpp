/*
 * Turns a canvas's stored pixels into PNG or JPEG bytes held in memory. PNG gets a straight-alpha
 * copy made by readStraightPixels, while JPEG is written from the stored premultiplied rows.
 * libjpeg reports a fatal error through a callback that must not return, so a long jump carries it
 * back into writeJpeg, which answers false. Either encoder hands failure on as an empty vector.
 */
#include "realm/canvas/image_encoding.h"

#include <jpeglib.h>

#include <cmath>
#include <csetjmp>
#include <cstdio>
#include <cstdlib>

#include "realm/canvas/pixel_ops.h"
#include "tarvo/gfx/png_encoder.h"

namespace tarvo::realm::canvas {
namespace {

// libjpeg's own default.
constexpr int kDefaultJpegQuality = 75;

// The manager must stay the first member: leaveJpeg casts libjpeg's pointer to it back to the
// whole struct to reach the jump buffer.
struct JpegFailure {
  jpeg_error_mgr manager;
  jmp_buf jump;
};

[[noreturn]] void leaveJpeg(j_common_ptr info) {
  // libjpeg's default would end the process.
  std::longjmp(reinterpret_cast<JpegFailure*>(info->err)->jump, 1);
}

bool writeJpeg(unsigned char** buffer, unsigned long* size, const uint8_t* rgba, uint32_t width, uint32_t height,
               int quality) {
  jpeg_compress_struct info;
  JpegFailure failure;
  info.err = jpeg_std_error(&failure.manager);
  failure.manager.error_exit = leaveJpeg;
  if (setjmp(failure.jump)) {
    jpeg_destroy_compress(&info);
    return false;
  }
  jpeg_create_compress(&info);
  jpeg_mem_dest(&info, buffer, size);
  info.image_width = width;
  info.image_height = height;
  info.input_components = 4;
  info.in_color_space = JCS_EXT_RGBA;
  // Derives its defaults from in_color_space, so that is set first; it also resets the quality, so
  // jpeg_set_quality must follow.
  jpeg_set_defaults(&info);
  jpeg_set_quality(&info, quality, TRUE);
  jpeg_start_compress(&info, TRUE);
  // jpeg_write_scanlines advances next_scanline, which ends the loop.
  while (info.next_scanline < height) {
    JSAMPROW row = const_cast<JSAMPROW>(rgba + size_t(info.next_scanline) * width * 4);
    jpeg_write_scanlines(&info, &row, 1);
  }
  jpeg_finish_compress(&info);
  jpeg_destroy_compress(&info);
  return true;
}

}  // namespace

std::vector<uint8_t> encodePng(const uint8_t* rgba, uint32_t width, uint32_t height) {
  auto png = gfx::encodePng({rgba, int(width), int(height), size_t(width) * 4, gfx::PngPixels::StraightRGBA},
                            {6, false, true});
  return png ? std::move(*png) : std::vector<uint8_t>();
}

std::vector<uint8_t> encodeJpeg(const uint8_t* rgba, uint32_t width, uint32_t height, int quality) {
  unsigned char* buffer = nullptr;
  unsigned long size = 0;
  std::vector<uint8_t> out;
  if (writeJpeg(&buffer, &size, rgba, width, height, quality) && buffer) out.assign(buffer, buffer + size);
  // libjpeg allocates the buffer with malloc because it was given a null one, hence free.
  std::free(buffer);
  return out;
}

EncodedImage encodeCanvas(const CanvasSurface& canvas, const std::string& mime, std::optional<double> quality) {
  const PixelBox bounds = canvas.bounds();
  const uint32_t width = uint32_t(bounds.x1), height = uint32_t(bounds.y1);
  const auto* stored = cairo_image_surface_get_data(canvas.target());
  const size_t bytes = size_t(width) * height * 4;
  std::vector<uint8_t> straight(bytes);
  readStraightPixels({stored, bytes}, width, height, 0, 0, width, height, straight);
  if (mime == "image/jpeg") {
    // JPEG keeps no alpha: the premultiplied colours are the image over black.
    const bool usable = quality && std::isfinite(*quality) && *quality >= 0 && *quality <= 1;
    // 0.5 gives 50 and 0 is raised to 1; 1.5 or no quality gives 75.
    const int level = usable ? int(std::lround(*quality * 100)) : kDefaultJpegQuality;
    std::vector<uint8_t> bytesOut = encodeJpeg(stored, width, height, std::max(level, 1));
    return {mime, std::move(bytesOut)};
  }
  return {"image/png", encodePng(straight.data(), width, height)};
}

}  // namespace tarvo::realm::canvas
