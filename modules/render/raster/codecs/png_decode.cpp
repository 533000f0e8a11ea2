// PNG through libpng: every colour type expanded to 8-bit RGBA, the orientation from eXIf.
#include <png.h>

#include <csetjmp>
#include <cstring>
#include <new>

#include "codecs/decoded_image.h"
#include "codecs/exif.h"

namespace tarvo::render::codecs {
namespace {

// Cursor over the input that libpng pulls from. at stays at or below bytes.size(), which keeps the
// subtraction in readBytes from wrapping.
struct MemoryReader {
  std::span<const uint8_t> bytes;
  size_t at = 0;
};

void readBytes(png_structp png, png_bytep out, png_size_t length) {
  auto* reader = static_cast<MemoryReader*>(png_get_io_ptr(png));
  if (length > reader->bytes.size() - reader->at) png_error(png, "truncated");
  std::memcpy(out, reader->bytes.data() + reader->at, length);
  reader->at += length;
}

// libpng reports through longjmp; warnings are not errors and print nothing.
void silentWarning(png_structp, png_const_charp) {}
// libpng requires that an error handler does not return; this one lands at the setjmp in readPng,
// which then returns false.
void failWithJump(png_structp png, png_const_charp) { png_longjmp(png, 1); }

// Owns the read and info structs for every path out of the decode.
class PngReadState {
 public:
  PngReadState() {
    png_ = png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, failWithJump, silentWarning);
    if (png_) info_ = png_create_info_struct(png_);
  }
  ~PngReadState() { png_destroy_read_struct(&png_, info_ ? &info_ : nullptr, nullptr); }
  PngReadState(const PngReadState&) = delete;
  PngReadState& operator=(const PngReadState&) = delete;
  png_structp png() const { return png_; }
  png_infop info() const { return info_; }

 private:
  png_structp png_ = nullptr;
  png_infop info_ = nullptr;
};

// The part that may longjmp: only plain locals above the jump buffer's frame.
bool readPng(PngReadState& state, MemoryReader& reader, DecodedImage& image, std::vector<png_bytep>& rows) {
  png_structp png = state.png();
  png_infop info = state.info();
  if (setjmp(png_jmpbuf(png))) return false;
  png_set_read_fn(png, &reader, readBytes);
  // Drops chunks libpng does not recognise instead of storing them. eXIf is parsed by libpng
  // itself, so it can still be fetched at the end.
  png_set_keep_unknown_chunks(png, PNG_HANDLE_CHUNK_NEVER, nullptr, 0);
  png_read_info(png, info);
  png_uint_32 width = png_get_image_width(png, info), height = png_get_image_height(png, info);
  // Checked on the header alone, before anything of size width × height × 4 is allocated.
  if (!fitsDecodeBound(width, height)) return false;
  // Expansion turns palette and low-depth grey into 8-bit samples and tRNS into alpha. The 0xFF
  // filler is then added only where no alpha exists, so real transparency survives.
  png_set_expand(png);
  png_set_strip_16(png);
  png_set_gray_to_rgb(png);
  png_set_add_alpha(png, 0xFF, PNG_FILLER_AFTER);
  png_set_interlace_handling(png);
  png_read_update_info(png, info);
  // The row size after all transforms must match the buffer stride, for example 20 bytes at width
  // 5; otherwise png_read_image would write past the rows.
  if (png_get_rowbytes(png, info) != size_t(width) * 4) return false;
  image.width = int(width);
  image.height = int(height);
  image.rgba.assign(size_t(width) * height * 4, 0);
  rows.resize(height);
  // The row pointers aim into image.rgba, so it must not be resized until the read is over.
  for (png_uint_32 y = 0; y < height; ++y) rows[y] = image.rgba.data() + size_t(y) * width * 4;
  png_read_image(png, rows.data());
  // Reads through IEND, so a file cut after its pixel data still fails and an eXIf chunk placed
  // after the pixels is found.
  png_read_end(png, info);
  png_uint_32 exifSize = 0;
  png_bytep exif = nullptr;
  if (png_get_eXIf_1(png, info, &exifSize, &exif) != 0 && exifSize > 0)
    image.orientation = readExifOrientation(exif, exifSize).value_or(0);
  return true;
}

}  // namespace

std::optional<DecodedImage> decodePng(std::span<const uint8_t> bytes) {
  if (sniffFormat(bytes) != ImageFormat::kPng) return std::nullopt;
  PngReadState state;
  if (!state.png() || !state.info()) return std::nullopt;
  MemoryReader reader{bytes};
  DecodedImage image;
  std::vector<png_bytep> rows;
  // libpng's own failures arrive as a false return, while the pixel and row vectors in readPng
  // report failed allocation by throwing.
  try {
    if (!readPng(state, reader, image, rows)) return std::nullopt;
  } catch (const std::bad_alloc&) {
    return std::nullopt;
  }
  return image;
}

}  // namespace tarvo::render::codecs
