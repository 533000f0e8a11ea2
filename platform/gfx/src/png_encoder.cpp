/*
 * Turns a raster in memory into PNG bytes in a vector, feeding libpng one row at a time. encodePng
 * checks the raster and owns the row buffer, the output and libpng's state; writeRows then makes
 * the libpng calls. Straight rows go to libpng as they are, premultiplied ones pass through
 * straightRow first. A libpng error jumps back to the setjmp in writeRows and ends as an empty
 * result.
 */
#include "tarvo/gfx/png_encoder.h"

#include <png.h>

#include <algorithm>
#include <csetjmp>
#include <cstring>

namespace tarvo::gfx {
namespace {

void appendBytes(png_structp png, png_bytep data, png_size_t length) {
  auto* out = static_cast<std::vector<std::uint8_t>*>(png_get_io_ptr(png));
  out->insert(out->end(), data, data + length);
}
void noFlush(png_structp) {}
void silentWarning(png_structp, png_const_charp) {}
// libpng's default error handler prints; ours only leaves through the jump buffer.
void failWithJump(png_structp png, png_const_charp) { png_longjmp(png, 1); }

// Undoes premultiplication, rounding to nearest: c = 64 with a = 128 gives (16320 + 64) / 128 =
// 128. A colour larger than its alpha would pass 255, hence the min. The alpha must not be zero,
// which straightRow sees to.
std::uint8_t straight(std::uint8_t c, std::uint8_t a) {
  return static_cast<std::uint8_t>(std::min(255u, (c * 255u + a / 2u) / a));
}

// One row as straight R, G, B, A.
void straightRow(const std::uint8_t* in, std::uint8_t* out, int width, PngPixels layout) {
  const bool bgra = layout == PngPixels::PremultipliedBGRA;
  for (int x = 0; x < width; ++x, in += 4, out += 4) {
    const std::uint8_t a = in[3];
    if (a == 0) {
      // Nothing can be recovered from zero alpha, and dividing by it is undefined, so the pixel
      // becomes all zeros.
      std::memset(out, 0, 4);
      continue;
    }
    const std::uint8_t r = bgra ? in[2] : in[0], g = in[1], b = bgra ? in[0] : in[2];
    out[0] = a == 255 ? r : straight(r, a);
    out[1] = a == 255 ? g : straight(g, a);
    out[2] = a == 255 ? b : straight(b, a);
    out[3] = a;
  }
}

// Owns libpng's write state; kept apart from the encoding so no object with a destructor lives
// in the frame libpng may leave through longjmp.
class PngWriteState {
 public:
  PngWriteState() {
    png_ = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, failWithJump, silentWarning);
    if (png_) info_ = png_create_info_struct(png_);
  }
  ~PngWriteState() { png_destroy_write_struct(&png_, info_ ? &info_ : nullptr); }
  PngWriteState(const PngWriteState&) = delete;
  PngWriteState& operator=(const PngWriteState&) = delete;
  png_structp png() const { return png_; }
  png_infop info() const { return info_; }

 private:
  png_structp png_ = nullptr;
  png_infop info_ = nullptr;
};

bool writeRows(PngWriteState& state, const PngRaster& raster, const PngOptions& options, std::uint8_t* row,
               std::vector<std::uint8_t>& out) {
  png_structp png = state.png();
  png_infop info = state.info();
  // Returns 0 when first called and 1 when failWithJump comes back here. It has to precede the
  // calls below, since they report errors by that jump. The jump runs no destructors, so keep
  // objects that need one out of this function.
  if (setjmp(png_jmpbuf(png))) return false;
  png_set_write_fn(png, &out, appendBytes, noFlush);
  png_set_compression_level(png, std::clamp(options.compressionLevel, 0, 9));
  png_set_filter(png, PNG_FILTER_TYPE_BASE, options.fastFilter ? PNG_FILTER_SUB : PNG_ALL_FILTERS);
  png_set_IHDR(png, info, png_uint_32(raster.width), png_uint_32(raster.height), 8, PNG_COLOR_TYPE_RGB_ALPHA,
               PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_BASE, PNG_FILTER_TYPE_BASE);
  if (options.sRGB) png_set_sRGB(png, info, PNG_sRGB_INTENT_PERCEPTUAL);
  png_write_info(png, info);
  for (int y = 0; y < raster.height; ++y) {
    // Widened before multiplying, so that a tall raster's offset is not computed in int.
    const std::uint8_t* in = raster.pixels + std::size_t(y) * raster.stride;
    if (raster.layout == PngPixels::StraightRGBA) {
      png_write_row(png, const_cast<png_bytep>(in));
    } else {
      straightRow(in, row, raster.width, raster.layout);
      png_write_row(png, row);
    }
  }
  png_write_end(png, info);
  return true;
}

}  // namespace

std::optional<std::vector<std::uint8_t>> encodePng(const PngRaster& raster, const PngOptions& options) {
  // A stride longer than the row is fine, a shorter one is not: width 2 needs at least 8 bytes.
  if (!raster.pixels || raster.width < 1 || raster.height < 1 || raster.width > PNG_USER_WIDTH_MAX ||
      raster.height > PNG_USER_HEIGHT_MAX || raster.stride < std::size_t(raster.width) * 4)
    return std::nullopt;
  PngWriteState state;
  if (!state.png() || !state.info()) return std::nullopt;
  // Allocated here rather than in writeRows, so it is released normally even after a jump.
  std::vector<std::uint8_t> row(std::size_t(raster.width) * 4);
  std::vector<std::uint8_t> out;
  if (!writeRows(state, raster, options, row.data(), out)) return std::nullopt;
  return out;
}

}  // namespace tarvo::gfx
