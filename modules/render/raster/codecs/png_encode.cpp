#include <png.h>
#include <zlib.h>

#include <csetjmp>
#include <cstring>

#include "codecs/encode.h"

namespace tarvo::render::codecs {
namespace {

void appendBytes(png_structp png, png_bytep data, png_size_t length) {
  auto* out = static_cast<std::vector<uint8_t>*>(png_get_io_ptr(png));
  out->insert(out->end(), data, data + length);
}
void noFlush(png_structp) {}
void silentWarning(png_structp, png_const_charp) {}
void failWithJump(png_structp png, png_const_charp) { png_longjmp(png, 1); }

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

bool writePngRows(PngWriteState& state, RgbaView image, std::vector<uint8_t>& out) {
  png_structp png = state.png();
  png_infop info = state.info();
  if (setjmp(png_jmpbuf(png))) return false;
  png_set_write_fn(png, &out, appendBytes, noFlush);
  png_set_filter(png, PNG_FILTER_TYPE_BASE, PNG_ALL_FILTERS);
  png_set_compression_level(png, 6);
  png_set_IHDR(png, info, png_uint_32(image.width), png_uint_32(image.height), 8, PNG_COLOR_TYPE_RGB_ALPHA,
               PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_BASE, PNG_FILTER_TYPE_BASE);
  png_write_info(png, info);
  for (int y = 0; y < image.height; ++y)
    png_write_row(png, const_cast<png_bytep>(image.pixels + size_t(y) * image.width * 4));
  png_write_end(png, info);
  return true;
}

void put32(std::vector<uint8_t>& out, uint32_t v) {
  for (int shift = 24; shift >= 0; shift -= 8) out.push_back(uint8_t(v >> shift));
}

}  // namespace

std::optional<std::vector<uint8_t>> encodePng(RgbaView image, std::span<const uint8_t> exif) {
  if (image.pixels == nullptr || image.width < 1 || image.height < 1) return std::nullopt;
  PngWriteState state;
  if (!state.png() || !state.info()) return std::nullopt;
  std::vector<uint8_t> encoded;
  if (!writePngRows(state, image, encoded) || encoded.size() < 33) return std::nullopt;
  // Signature (8) and IHDR (4 + 4 + 13 + 4) come first; the eXIf chunk goes right after them.
  std::vector<uint8_t> chunk;
  put32(chunk, uint32_t(exif.size()));
  const size_t typeAt = chunk.size();
  chunk.insert(chunk.end(), {'e', 'X', 'I', 'f'});
  chunk.insert(chunk.end(), exif.begin(), exif.end());
  put32(chunk, uint32_t(crc32(crc32(0, nullptr, 0), chunk.data() + typeAt, uInt(chunk.size() - typeAt))));
  encoded.insert(encoded.begin() + 33, chunk.begin(), chunk.end());
  return encoded;
}

}  // namespace tarvo::render::codecs
