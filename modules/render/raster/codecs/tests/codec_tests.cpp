// The codecs behind the module's image imports, on files made here.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <fstream>
#include <limits>
#include <string>
#include <unistd.h>

#include "codecs/complex_script.h"
#include "codecs/decoded_image.h"
#include "codecs/encode.h"
#include "codecs/exif.h"
#include "fixture_images.h"
#include "jpeg_segments.h"

namespace tarvo::render::codecs {
namespace {

using testing::gradient;
using testing::readSegments;

// Reads a big-endian 32-bit value, the form PNG uses for chunk lengths; the caller must ensure
// four bytes exist at the offset.
uint32_t be32(const std::vector<uint8_t>& b, size_t at) {
  return uint32_t(b[at]) << 24 | b[at + 1] << 16 | b[at + 2] << 8 | b[at + 3];
}

// Pins exact bytes, so any change to entry order or offsets shows up. Orientations 0 and 1 must
// give the same block, while 6 gives a shorter one with 13 and 17 exchanged.
TEST(Exif, PhotoLibraryBlocksByteForByte) {
  const std::vector<uint8_t> upright = {
      'M', 'M', 0, 42, 0, 0, 0,  8, 0, 2,  0x01, 0x12, 0, 3,    0,    0, 0, 1, 0, 1, 0, 0,  0x87, 0x69, 0, 4,    0,
      0,   0,   1, 0,  0, 0, 38, 0, 0, 0,  0,    0,    3, 0xA0, 0x01, 0, 3, 0, 0, 0, 1, 0,  1,    0,    0, 0xA0, 0x02,
      0,   4,   0, 0,  0, 1, 0,  0, 0, 17, 0xA0, 0x03, 0, 4,    0,    0, 0, 1, 0, 0, 0, 13, 0,    0,    0, 0};
  EXPECT_EQ(photoLibraryExif(0, 17, 13), upright);
  EXPECT_EQ(photoLibraryExif(1, 17, 13), upright);
  const std::vector<uint8_t> turned = {'M', 'M',  0,    42, 0,  0, 0,    8,    0, 1, 0x87, 0x69, 0,    4, 0, 0, 0,
                                       1,   0,    0,    0,  26, 0, 0,    0,    0, 0, 3,    0xA0, 0x01, 0, 3, 0, 0,
                                       0,   1,    0,    1,  0,  0, 0xA0, 0x02, 0, 4, 0,    0,    0,    1, 0, 0, 0,
                                       13,  0xA0, 0x03, 0,  4,  0, 0,    0,    1, 0, 0,    0,    17,   0, 0, 0, 0};
  EXPECT_EQ(photoLibraryExif(6, 17, 13), turned);
  // The 68 bytes are an 8-byte header, a one-entry directory of 2 + 12 + 4, and a three-entry one
  // of 2 + 36 + 4. The second directory starts at 26, so its second entry ends at 26 + 2 + 24 − 1
  // = 51, the low byte of the width.
  EXPECT_EQ(photoLibraryExif(4, 17, 13).size(), 68u);
  EXPECT_EQ(photoLibraryExif(4, 17, 13)[51], 17);  // PixelXDimension stays the width below 5
}

TEST(Exif, OrientationReadBackInBothByteOrdersAndRefusedOutOfRange) {
  for (int o = 1; o <= 8; ++o) EXPECT_EQ(readExifOrientation(orientationExif(o).data(), orientationExif(o).size()), o);
  // This block is 22 bytes: header 8, count 2, one entry of 12. It lacks the usual offset to a
  // next directory, and the reader must accept it all the same.
  const uint8_t little[] = {'I', 'I', 42, 0, 8, 0, 0, 0, 1, 0, 0x12, 0x01, 3, 0, 1, 0, 0, 0, 5, 0, 0, 0};
  EXPECT_EQ(readExifOrientation(little, sizeof little), 5);
  auto nine = orientationExif(9);
  EXPECT_FALSE(readExifOrientation(nine.data(), nine.size()));
  // Twelve bytes hold the header, the entry count and only the first two bytes of the entry.
  EXPECT_FALSE(readExifOrientation(nine.data(), 12));  // cut inside the entry
  // The two tables are inverses for Exif values 1 to 8: 6 decodes to 3, and 3 encodes back to 6.
  // Exif 0, no orientation, decodes to 0 just as 1 does.
  const int decode[9] = {0, 0, 4, 1, 5, 6, 3, 7, 2};
  for (int o = 0; o <= 8; ++o) EXPECT_EQ(scriptOrientationOfExif(o), decode[o]);
  const int encode[8] = {1, 3, 8, 6, 2, 4, 5, 7};
  for (int c = 0; c < 8; ++c) EXPECT_EQ(exifOrientationOfScript(c), encode[c]);
}

TEST(Png, EncodeSplicesEXifAfterIhdrWithValidCrcsAndDecodesItsOrientation) {
  auto px = gradient(5, 3);
  auto exif = orientationExif(6);
  auto png = encodePng({px.data(), 5, 3}, exif);
  ASSERT_TRUE(png);
  ASSERT_GT(png->size(), 33 + 12 + exif.size());
  // The chunk starts at 33, with its length at 33 to 36, its type at 37 to 40 and its data from
  // 41.
  EXPECT_EQ(be32(*png, 33), exif.size());
  EXPECT_EQ(std::string(png->begin() + 37, png->begin() + 41), "eXIf");
  EXPECT_TRUE(std::equal(exif.begin(), exif.end(), png->begin() + 41));
  char path[] = "/tmp/tarvo-codec-XXXXXX";
  int fd = mkstemp(path);
  ASSERT_GE(fd, 0);
  close(fd);
  std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(png->data()), long(png->size()));
  // Needs the pngcheck tool on the path; it checks the chunk structure and CRCs independently of
  // libpng.
  EXPECT_EQ(std::system((std::string("pngcheck -q ") + path + " >/dev/null").c_str()), 0) << "pngcheck";
  std::remove(path);
  auto decoded = decodePng(*png);
  ASSERT_TRUE(decoded);
  EXPECT_EQ(decoded->orientation, 6);
  EXPECT_EQ(scriptOrientationOfExif(decoded->orientation), 3);
  // PNG is lossless and the gradient is opaque, so the pixels must match exactly.
  EXPECT_EQ(decoded->rgba, px);
}

TEST(Png, TruncatedOrCorruptFilesFail) {
  auto px = gradient(8, 8);
  auto png = *encodePng({px.data(), 8, 8}, orientationExif(1));
  // The cuts leave the bare signature, stop inside the eXIf chunk that starts at 33, drop the
  // second half, and lose only the last byte of IEND's CRC. The first still sniffs as PNG, so the
  // decoder itself has to refuse it.
  for (size_t cut : {size_t(8), size_t(40), png.size() / 2, png.size() - 1}) {
    EXPECT_FALSE(decodePng({png.data(), cut})) << cut;
    EXPECT_FALSE(decodeImage({png.data(), cut})) << cut;
  }
  png[png.size() - 20] ^= 0x55;  // a CRC or data byte of the last chunks
  EXPECT_FALSE(decodePng(png));
}

TEST(Jpeg, ExifOrientationAndAWidthThatIsNotAWholeMcu) {
  auto px = gradient(17, 13);
  auto jpeg = encodeJpeg({px.data(), 17, 13}, orientationExif(8), JpegProfile::kQuality, 0.9);
  ASSERT_TRUE(jpeg);
  auto sof = readSegments(*jpeg).first(0xC0);
  ASSERT_GE(sof.size(), 9u);
  // Byte 7 of the SOF payload follows precision (1), height (2), width (2), component count (1)
  // and the first component's id (1).
  EXPECT_EQ(sof[7], 0x22);  // 4:2:0: the MCU is 16 × 16, so 17 × 13 has partial MCUs
  auto decoded = decodeJpeg(*jpeg);
  ASSERT_TRUE(decoded);
  EXPECT_EQ(decoded->width, 17);
  EXPECT_EQ(decoded->height, 13);
  EXPECT_EQ(decoded->orientation, 8);
  EXPECT_EQ(scriptOrientationOfExif(decoded->orientation), 2);
  // The last column and row come out of whole-MCU decoding near the source.
  for (int y : {0, 12})
    for (int x : {0, 16})
      for (int c = 0; c < 3; ++c)
        EXPECT_NEAR(decoded->rgba[(size_t(y) * 17 + x) * 4 + c], px[(size_t(y) * 17 + x) * 4 + c], 12) << x << "," << y;
  EXPECT_EQ(decoded->rgba[3], 255);
  // libjpeg reports a premature end of data as a warning, not an error, so this holds only if the
  // decoder treats warnings as failure.
  EXPECT_FALSE(decodeJpeg({jpeg->data(), jpeg->size() - 40})) << "a truncated file";
}

// One encoder setting and the markers it must leave. sampling is the SOF byte, with the horizontal
// factor in the high four bits and the vertical in the low four.
struct JpegCase {
  const char* name;
  JpegProfile profile;
  double quality;
  int exifOrientation;  // 0 to 8: the photo-library block, −1: the orientation-only block of 1
  double scale;         // 0: every entry 1
  int sampling;
  bool restartsAndDensity;
};

TEST(Jpeg, EncoderMarkersForEachProfileAndQuality) {
  // The first eight entries of the encoder's luminance table. A DQT segment stores zigzag order
  // too, so index k compares directly.
  constexpr uint16_t kLuminance[8] = {28, 28, 28, 28, 28, 28, 48, 28};
  const JpegCase cases[] = {
      {"quality 1: all ones, 4:4:4", JpegProfile::kQuality, 1.0, -1, 0, 0x11, false},
      {"quality 2 acts as 1", JpegProfile::kQuality, 2.0, -1, 0, 0x11, false},
      {"quality 0: base tables", JpegProfile::kQuality, 0.0, -1, 1.0, 0x22, false},
      {"photo library, orientation 0", JpegProfile::kPhotoSubsampled, 0.8, 0, 0.058, 0x22, true},
      {"photo library, orientation 1", JpegProfile::kPhotoFull, 0.8, 1, 0.06, 0x11, true},
      {"photo library, orientation 6", JpegProfile::kPhotoFull, 0.8, 6, 0.06, 0x11, true},
  };
  auto px = gradient(20, 10);
  for (const JpegCase& c : cases) {
    SCOPED_TRACE(c.name);
    auto exif = c.exifOrientation < 0 ? orientationExif(1) : photoLibraryExif(c.exifOrientation, 20, 10);
    auto jpeg = encodeJpeg({px.data(), 20, 10}, exif, c.profile, c.quality);
    ASSERT_TRUE(jpeg);
    auto seg = readSegments(*jpeg);
    auto tables = seg.quantTables();
    ASSERT_EQ(tables.size(), 2u);
    for (int k = 0; k < 8; ++k) {
      // Mirrors the rounding in setTable: 0.06 × 48 = 2.88 becomes 3, and scale 0 stands for the
      // all-ones tables.
      const int expected = c.scale == 0 ? 1 : std::max(1, int(std::floor(c.scale * kLuminance[k] + 0.5)));
      EXPECT_EQ(tables[0][size_t(k)], expected) << k;
    }
    EXPECT_EQ(tables[1][0], c.scale == 0 ? 1 : std::max(1, int(std::floor(c.scale * 34 + 0.5))));
    EXPECT_EQ(seg.first(0xC0)[7], c.sampling);
    EXPECT_EQ(seg.count(0xDD), c.restartsAndDensity ? 1 : 0);
    if (c.restartsAndDensity) {
      auto dri = seg.first(0xDD);
      // At width 20, 16-pixel MCUs need 2 per row and 8-pixel MCUs need 3.
      const int mcusPerRow = c.sampling == 0x22 ? 2 : 3;
      EXPECT_EQ(dri[0] << 8 | dri[1], mcusPerRow);  // a restart after every MCU row
    }
    auto jfif = seg.first(0xE0);
    ASSERT_GE(jfif.size(), 12u);
    // The JFIF payload opens with a 5-byte identifier, a 2-byte version and a unit byte, which
    // puts the densities at 8 and 10. libjpeg's default for both is 1.
    EXPECT_EQ(jfif[8] << 8 | jfif[9], c.restartsAndDensity ? 72 : 1);
    EXPECT_EQ(jfif[10] << 8 | jfif[11], c.restartsAndDensity ? 72 : 1);
    auto app1 = seg.first(0xE1);
    ASSERT_EQ(app1.size(), exif.size() + 6);
    EXPECT_TRUE(std::equal(exif.begin(), exif.end(), app1.begin() + 6));
    // The explicit length 6 keeps the two NUL bytes, which a plain C string conversion would drop.
    EXPECT_EQ(std::string(app1.begin(), app1.begin() + 6), std::string("Exif\0\0", 6));
  }
  // Non-finite qualities are refused, unlike the finite 2.0 above, which is clamped to 1.
  EXPECT_FALSE(encodeJpeg({px.data(), 20, 10}, orientationExif(1), JpegProfile::kQuality,
                          std::numeric_limits<double>::quiet_NaN()));
  EXPECT_FALSE(encodeJpeg({px.data(), 20, 10}, orientationExif(1), JpegProfile::kQuality, INFINITY));
}

TEST(Jpeg, PixelsEnterOverWhite) {
  // Unpremultiplied (255, 0, 0, 128) over white is (255, 127, 127); quality 1 keeps it within one.
  std::vector<uint8_t> px(8 * 8 * 4);
  // Green and blue stay 0 from the vector's initialisation.
  for (size_t i = 0; i < px.size(); i += 4) px[i] = 255, px[i + 3] = 128;
  auto jpeg = encodeJpeg({px.data(), 8, 8}, orientationExif(1), JpegProfile::kQuality, 1.0);
  ASSERT_TRUE(jpeg);
  auto decoded = decodeJpeg(*jpeg);
  ASSERT_TRUE(decoded);
  EXPECT_NEAR(decoded->rgba[0], 255, 1);
  EXPECT_NEAR(decoded->rgba[1], 127, 1);
  EXPECT_NEAR(decoded->rgba[2], 127, 1);
}

// Each supported script has its own bit, so values can be combined in a mask. Latin, Han, an
// uncovered script and a lone surrogate must all give 0.
TEST(ComplexScripts, DictionaryBitsByScript) {
  const std::pair<uint32_t, int> cases[] = {{'a', 0},    {0x0E01, 8}, {0x0E81, 4}, {0x1000, 1},
                                            {0x1780, 2}, {0x1A20, 0}, {0x4E00, 0}, {0xD800, 0}};
  for (auto [cp, bit] : cases) EXPECT_EQ(complexScriptBit(cp), bit) << std::hex << cp;
}

}  // namespace
}  // namespace tarvo::render::codecs
