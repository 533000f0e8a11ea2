/*
 * Encodes an RGBA view as a three-component JPEG with an Exif APP1 segment, blending pixels over
 * white because JPEG carries no alpha. encodeJpeg refuses unusable input, installs the error guard
 * on a Compressor, then hands over to compress, which makes the libjpeg calls in the order they
 * need: create, destination, defaults, overrides, start, marker, rows, finish. A libjpeg error
 * jumps back into compress, which returns false, and the caller gets nullopt. The Compressor lives
 * in encodeJpeg's frame, so its destructor still runs after such a jump.
 */
#include <cmath>

#include "codecs/encode.h"
#include "codecs/jpeg_guard.h"

namespace tarvo::render::codecs {
namespace {

// Both base tables are in zigzag order, and setTable moves them to the natural order that quantval
// uses. The largest entry, 230, still fits in a byte at scale 1, the largest scale compress
// passes.
constexpr uint16_t kLuminance[64] = {28,  28,  28,  28,  28,  28,  48,  28,  28,  48,  68,  48,  48,  48,  68,  92,
                                     68,  68,  68,  68,  92,  116, 92,  92,  92,  92,  92,  116, 140, 116, 116, 116,
                                     116, 116, 116, 140, 140, 140, 140, 140, 140, 140, 140, 168, 168, 168, 168, 168,
                                     168, 196, 196, 196, 196, 196, 220, 220, 220, 220, 220, 220, 220, 220, 220, 220};
constexpr uint16_t kChrominance[64] = {34,  36,  36,  56,  52,  56,  96,  52,  52,  96,  230, 156, 128, 156, 230, 230,
                                       230, 230, 230, 230, 230, 230, 230, 230, 230, 230, 230, 230, 230, 230, 230, 230,
                                       230, 230, 230, 230, 230, 230, 230, 230, 230, 230, 230, 230, 230, 230, 230, 230,
                                       230, 230, 230, 230, 230, 230, 230, 230, 230, 230, 230, 230, 230, 230, 230, 230};
// The standard zigzag-to-natural order.
constexpr int kNaturalOrder[64] = {0,  1,  8,  16, 9,  2,  3,  10, 17, 24, 32, 25, 18, 11, 4,  5,
                                   12, 19, 26, 33, 40, 48, 41, 34, 27, 20, 13, 6,  7,  14, 21, 28,
                                   35, 42, 49, 56, 57, 50, 43, 36, 29, 22, 15, 23, 30, 37, 44, 51,
                                   58, 59, 52, 45, 38, 31, 39, 46, 53, 60, 61, 54, 47, 55, 62, 63};

struct Compressor {
  jpeg_compress_struct info{};
  JpegGuard guard;
  unsigned char* output = nullptr;
  unsigned long outputSize = 0;
  // Set once jpeg_CreateCompress has returned, so the destructor does not destroy an object whose
  // creation failed.
  bool created = false;
  ~Compressor() {
    if (created) jpeg_destroy_compress(&info);
    free(output);  // libjpeg's memory destination allocates with malloc
  }
};

// Rounds scale × base to the nearest integer with 1 as the floor, since a quantisation step is a
// divisor. At scale 0.058, 28 gives 1.624 and is stored as 2; 48 gives 2.784 and is stored as 3.
void setTable(jpeg_compress_struct& info, int slot, const uint16_t* base, double scale, bool ones) {
  if (info.quant_tbl_ptrs[slot] == nullptr) info.quant_tbl_ptrs[slot] = jpeg_alloc_quant_table((j_common_ptr)&info);
  JQUANT_TBL* table = info.quant_tbl_ptrs[slot];
  for (int k = 0; k < 64; ++k) {
    unsigned value = ones ? 1u : unsigned(std::floor(scale * base[k] + 0.5));
    if (value < 2 && !ones) value = 1;
    table->quantval[kNaturalOrder[k]] = UINT16(value);
  }
  table->sent_table = FALSE;
}

// Adding 127 before the division rounds to nearest: c = 0 with a = 128 gives (127 × 255 + 127) /
// 255 = 32512 / 255, so 127.
uint8_t overWhite(unsigned c, unsigned a) { return uint8_t((c * a + (255 - a) * 255 + 127) / 255); }

bool compress(Compressor& c, RgbaView image, std::span<const uint8_t> exif, JpegProfile profile, double quality,
              std::vector<uint8_t>& row) {
  jpeg_compress_struct& info = c.info;
  if (setjmp(c.guard.jump)) return false;
  // Must follow setjmp: a version or struct size the library does not accept already takes the
  // error exit. The call clears the struct but keeps err, which encodeJpeg set beforehand.
  jpeg_CreateCompress(&info, 62, sizeof(info));
  c.created = true;
  jpeg_mem_dest(&info, &c.output, &c.outputSize);
  info.image_width = JDIMENSION(image.width);
  info.image_height = JDIMENSION(image.height);
  info.input_components = 3;
  info.in_color_space = JCS_RGB;
  // Needs the input colour space set first, and resets tables, sampling and density, so every
  // override has to come after it.
  jpeg_set_defaults(&info);
  info.dct_method = JDCT_ISLOW;
  const double q = std::fmin(1.0, std::fmax(0.0, quality));
  // The photo profiles ignore quality. For kQuality the scale falls with the cube: 0 gives 1, 0.9
  // gives 1 / 24.328, about 0.041, and exactly 1 takes the all-ones branch instead.
  const double scale = profile == JpegProfile::kPhotoFull         ? 0.06
                       : profile == JpegProfile::kPhotoSubsampled ? 0.058
                                                                  : 1.0 / (32.0 * q * q * q + 1.0);
  if (profile == JpegProfile::kQuality && q == 1.0) {
    setTable(info, 0, kLuminance, 0, true);
    setTable(info, 1, kChrominance, 0, true);
    info.comp_info[0].h_samp_factor = info.comp_info[0].v_samp_factor = 1;
  } else {
    setTable(info, 0, kLuminance, scale, false);
    setTable(info, 1, kChrominance, scale, false);
    const int sampling = profile == JpegProfile::kPhotoFull ? 1 : 2;
    // Only the first component's factors change; chroma stays at 1 × 1, so 2 here halves chroma
    // both ways and 1 keeps it at full resolution.
    info.comp_info[0].h_samp_factor = info.comp_info[0].v_samp_factor = sampling;
    if (profile != JpegProfile::kQuality) {
      info.X_density = 72;
      info.Y_density = 72;
      info.restart_in_rows = 1;
    }
  }
  row.assign(size_t(image.width) * 3, 0);
  jpeg_start_compress(&info, TRUE);
  std::vector<uint8_t> app1{0x45, 0x78, 0x69, 0x66, 0x00, 0x00};
  app1.insert(app1.end(), exif.begin(), exif.end());
  // Allowed only between jpeg_start_compress and the first scanline. An empty exif still writes a
  // segment holding just the six identifier bytes.
  jpeg_write_marker(&info, JPEG_APP0 + 1, app1.data(), unsigned(app1.size()));
  for (int y = 0; y < image.height; ++y) {
    const uint8_t* in = image.pixels + size_t(y) * image.width * 4;
    for (int x = 0; x < image.width; ++x) {
      const unsigned a = in[x * 4 + 3];
      for (int k = 0; k < 3; ++k) row[size_t(x) * 3 + k] = overWhite(in[x * 4 + k], a);
    }
    JSAMPROW rows[1] = {row.data()};
    if (jpeg_write_scanlines(&info, rows, 1) != 1) return false;
  }
  // Flushes the last data and stores the final buffer and length in c.output and c.outputSize,
  // which encodeJpeg reads only after compress succeeds.
  jpeg_finish_compress(&info);
  return true;
}

}  // namespace

std::optional<std::vector<uint8_t>> encodeJpeg(RgbaView image, std::span<const uint8_t> exif, JpegProfile profile,
                                               double quality) {
  // Without the finite check, NaN would pass through fmax as 0 and silently select the coarsest
  // tables.
  if (!std::isfinite(quality) || image.pixels == nullptr || image.width < 1 || image.height < 1) return std::nullopt;
  // The APP1 length field counts itself, the identifier and the block.
  if (exif.size() + 6 + 2 > 0xFFFF) return std::nullopt;
  Compressor c;
  c.info.err = guardJpegErrors(c.guard);
  std::vector<uint8_t> row;
  if (!compress(c, image, exif, profile, quality, row)) return std::nullopt;
  return std::vector<uint8_t>(c.output, c.output + c.outputSize);
}

}  // namespace tarvo::render::codecs
