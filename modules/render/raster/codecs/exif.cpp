/*
 * Finds the orientation in a TIFF-structured block, builds two kinds of small block, and
 * translates orientations to script codes and back by table. Reading takes either byte order and
 * follows the header's offset to the first directory. Writing is big-endian and append-only, so
 * each stored offset must equal the number of bytes put before its target.
 */
#include "codecs/exif.h"

namespace tarvo::render::codecs {
namespace {

struct TiffReader {
  const uint8_t* data;
  size_t size;
  bool little;
  std::optional<uint32_t> u16(size_t at) const {
    if (at + 2 > size) return std::nullopt;
    return little ? uint32_t(data[at] | data[at + 1] << 8) : uint32_t(data[at] << 8 | data[at + 1]);
  }
  std::optional<uint32_t> u32(size_t at) const {
    if (at + 4 > size) return std::nullopt;
    const uint8_t* p = data + at;
    return little ? uint32_t(p[0] | p[1] << 8 | p[2] << 16 | uint32_t(p[3]) << 24)
                  : uint32_t(uint32_t(p[0]) << 24 | p[1] << 16 | p[2] << 8 | p[3]);
  }
};

void put16(std::vector<uint8_t>& out, uint32_t v) {
  out.push_back(uint8_t(v >> 8));
  out.push_back(uint8_t(v));
}
void put32(std::vector<uint8_t>& out, uint32_t v) {
  put16(out, v >> 16);
  put16(out, v & 0xFFFF);
}
// One 12-byte IFD entry; SHORT values sit in the first two bytes of the value field.
void entry(std::vector<uint8_t>& out, uint32_t tag, uint32_t type, uint32_t value) {
  put16(out, tag);
  put16(out, type);
  put32(out, 1);
  // Orientation 6 becomes 00 06 00 00; a plain 32-bit write would put zeros where a SHORT is read.
  if (type == 3) {
    put16(out, value);
    put16(out, 0);
  } else {
    put32(out, value);
  }
}
void header(std::vector<uint8_t>& out) {
  out.push_back('M');
  out.push_back('M');
  put16(out, 42);
  // Offset 8 is the header's own length, so IFD0 must be appended directly after it.
  put32(out, 8);
}

}  // namespace

std::optional<int> readExifOrientation(const uint8_t* data, size_t size) {
  if (data == nullptr || size < 8) return std::nullopt;
  TiffReader tiff{data, size, false};
  if (data[0] == 'I' && data[1] == 'I') tiff.little = true;
  else if (data[0] != 'M' || data[1] != 'M') return std::nullopt;
  if (tiff.u16(2) != 42u) return std::nullopt;
  std::optional<uint32_t> ifd = tiff.u32(4);
  if (!ifd) return std::nullopt;
  std::optional<uint32_t> count = tiff.u16(*ifd);
  if (!count) return std::nullopt;
  for (uint32_t i = 0; i < *count; ++i) {
    // Entries follow a two-byte count: with the IFD at 8, entry 1 starts at 8 + 2 + 12 = 22.
    size_t at = size_t(*ifd) + 2 + size_t(i) * 12;
    std::optional<uint32_t> tag = tiff.u16(at), type = tiff.u16(at + 2);
    if (!tag || !type) return std::nullopt;
    if (*tag != 0x0112) continue;
    std::optional<uint32_t> value = *type == 3 ? tiff.u16(at + 8) : tiff.u32(at + 8);
    // The first Orientation entry decides: a bad value ends the search.
    if (!value || *value < 1 || *value > 8) return std::nullopt;
    return int(*value);
  }
  return std::nullopt;
}

std::vector<uint8_t> orientationExif(int exifOrientation) {
  std::vector<uint8_t> out;
  header(out);
  put16(out, 1);
  entry(out, 0x0112, 3, uint32_t(exifOrientation));
  put32(out, 0);
  return out;
}

std::vector<uint8_t> photoLibraryExif(int o, uint32_t width, uint32_t height) {
  std::vector<uint8_t> out;
  header(out);
  const bool upright = o <= 1;
  // Header 8, count 2, 12 per entry, next-IFD offset 4: one entry puts the second directory at 26,
  // two at 38.
  const uint32_t exifIfd = upright ? 38 : 26;
  put16(out, upright ? 2 : 1);
  if (upright) entry(out, 0x0112, 3, 1);
  entry(out, 0x8769, 4, exifIfd);
  put32(out, 0);
  put16(out, 3);
  entry(out, 0xA001, 3, 1);
  // A 4000 × 3000 image with orientation 6 is written as 3000 × 4000.
  entry(out, 0xA002, 4, o >= 5 ? height : width);
  entry(out, 0xA003, 4, o >= 5 ? width : height);
  put32(out, 0);
  return out;
}

int scriptOrientationOfExif(int exifOrientation) {
  static constexpr int kCodes[9] = {0, 0, 4, 1, 5, 6, 3, 7, 2};
  return exifOrientation >= 0 && exifOrientation <= 8 ? kCodes[exifOrientation] : 0;
}

// Inverts the table above for 1 to 8; EXIF 0 and 1 share code 0, so 0 comes back as 1.
int exifOrientationOfScript(int scriptCode) {
  static constexpr int kExif[8] = {1, 3, 8, 6, 2, 4, 5, 7};
  return scriptCode >= 0 && scriptCode <= 7 ? kExif[scriptCode] : 0;
}

}  // namespace tarvo::render::codecs
