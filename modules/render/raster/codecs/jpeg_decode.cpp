// Full-image JPEG decoding straight through libjpeg: RGBA output, slow integer DCT, fancy
// upsampling, and the frame raised to whole MCUs so the partial MCUs at the right and
// bottom edges are upsampled as whole ones; the orientation from an APP1 EXIF block.
#include <cstring>
#include <new>

#include "codecs/decoded_image.h"
#include "codecs/exif.h"
#include "codecs/jpeg_guard.h"

namespace tarvo::render::codecs {
namespace {

struct Decompressor {
  jpeg_decompress_struct info{};
  JpegGuard guard;
  bool created = false;
  ~Decompressor() {
    if (created) jpeg_destroy_decompress(&info);
  }
};

int orientationFromMarkers(jpeg_decompress_struct& info) {
  for (jpeg_saved_marker_ptr m = info.marker_list; m != nullptr; m = m->next) {
    if (m->marker != JPEG_APP0 + 1 || m->data_length < 6 || std::memcmp(m->data, "Exif\0\0", 6) != 0) continue;
    if (auto o = readExifOrientation(m->data + 6, m->data_length - 6)) return *o;
  }
  return 0;
}

unsigned raiseTo(unsigned size, int factor) {
  unsigned unit = 8u * unsigned(factor > 0 ? factor : 1);
  return (size + unit - 1) / unit * unit;
}

// Only plain locals live across the jump point.
bool readJpeg(Decompressor& d, std::span<const uint8_t> bytes, DecodedImage& image, std::vector<uint8_t>& row) {
  jpeg_decompress_struct& info = d.info;
  if (setjmp(d.guard.jump)) return false;
  jpeg_CreateDecompress(&info, 62, sizeof(info));
  d.created = true;
  // libjpeg's own buffers (a progressive image's coefficients) stay within the bound too.
  info.mem->max_memory_to_use = long(kMaxDecodedBytes);
  jpeg_mem_src(&info, bytes.data(), (unsigned long)bytes.size());
  jpeg_save_markers(&info, JPEG_APP0 + 1, 0xFFFF);
  if (jpeg_read_header(&info, TRUE) != JPEG_HEADER_OK) return false;
  const unsigned width = info.image_width, height = info.image_height;
  if (!fitsDecodeBound(width, height)) return false;
  image.orientation = orientationFromMarkers(info);
  info.out_color_space = JCS_EXT_RGBA;
  info.dct_method = JDCT_ISLOW;
  info.do_fancy_upsampling = TRUE;
  info.image_width = raiseTo(width, info.max_h_samp_factor);
  info.image_height = raiseTo(height, info.max_v_samp_factor);
  if (!jpeg_start_decompress(&info)) return false;
  if (info.output_components != 4 || info.output_width < width || info.output_height < height) return false;
  image.width = int(width);
  image.height = int(height);
  image.rgba.assign(size_t(width) * height * 4, 0);
  row.assign(size_t(info.output_width) * 4, 0);
  while (info.output_scanline < info.output_height) {
    const unsigned y = info.output_scanline;
    JSAMPROW rows[1] = {row.data()};
    if (jpeg_read_scanlines(&info, rows, 1) != 1) return false;
    if (y < height) std::memcpy(image.rgba.data() + size_t(y) * width * 4, row.data(), size_t(width) * 4);
  }
  // A truncated file reads as padding with a warning: only a clean decode counts.
  return jpeg_finish_decompress(&info) == TRUE && info.err->num_warnings == 0;
}

}  // namespace

std::optional<DecodedImage> decodeJpeg(std::span<const uint8_t> bytes) {
  if (sniffFormat(bytes) != ImageFormat::kJpeg) return std::nullopt;
  Decompressor d;
  d.info.err = guardJpegErrors(d.guard);
  DecodedImage image;
  std::vector<uint8_t> row;
  try {
    if (!readJpeg(d, bytes, image, row)) return std::nullopt;
  } catch (const std::bad_alloc&) {
    return std::nullopt;
  }
  return image;
}

}  // namespace tarvo::render::codecs
