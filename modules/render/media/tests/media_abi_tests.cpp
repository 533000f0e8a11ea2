// The text data, side-module, host image and image source exports of the wasm32 build through
// the module host, with the native codecs behind its gfx_* imports: argument checks against
// module memory, out blocks, and files made here with the native encoders, giflib and libwebp.
#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "codecs/encode.h"
#include "codecs/exif.h"
#include "fixture_images.h"
#include "jpeg_segments.h"
#include "media/data/text_data.h"

#include "modules/render/tests/render_realm_support.h"
#include "modules/testing/realm_module_fixture.h"

namespace tarvo::render::testing {
namespace {

namespace codecs = tarvo::render::codecs;
namespace media = tarvo::render::media;
namespace fixtures = tarvo::render::codecs::testing;

using MediaExports = tarvo::modules::testing::RealmModuleTest;

// Script helpers shared by the tests. `mem()` fetches the buffer anew on each call, and `put`
// allocates before it fetches, because growing the memory would leave an older view detached.
// `put` asks for at least one byte, so an empty array still gets an allocation. `out` fills its
// doubles with 7, so a block that a failed call left alone reads back as 7s. In `stored`, x counts
// pixels from the start of the buffer: in a 4-wide image 5 is column 1 of row 1.
const char* const kHelpers =
    "var r = load('render'), m = r.instance;"
    "function mem() { return aot.memoryBuffer(m.memory); }"
    "function end() { return mem().byteLength; }"
    "function u8(at, n) { return Array.from(new Uint8Array(mem(), at, n)); }"
    "function i32(at) { return new DataView(mem()).getInt32(at, true); }"
    "function f64(at, n) { return Array.from(new Float64Array(mem(), at, n)); }"
    "function put(Type, values) { var at = m._malloc(Math.max(1, values.length * Type.BYTES_PER_ELEMENT));"
    "  new Type(mem(), at, values.length).set(values); return at; }"
    "function putAt(at, values) { new Uint8Array(mem(), at, values.length).set(values); return at; }"
    "function out(n) { return put(Float64Array, new Array(n).fill(7)); }"
    // A host image record: width, height, then the address of its unpremultiplied pixels.
    "function stored(image, x) { return u8(i32(image + 8) + 4 * x, 4).join(' '); }"
    // GIF data decodes only once a GIF side module's table is installed.
    "function installGif() { return m._tarvo_gif_install(put(Uint32Array, [1, 3, 5, 6])); }";

// Writes the bytes as a script array literal, {1, 2} becoming [1,2], so that files made here can
// be embedded in the realm's source. The comma goes before each item but the first, and no bytes
// give [].
std::string jsArray(const std::vector<uint8_t>& bytes) {
  std::string text = "[";
  for (size_t i = 0; i < bytes.size(); ++i) text += (i ? "," : "") + std::to_string(bytes[i]);
  return text + "]";
}

// Reads back the comma-separated decimals that a script's join() produces. Empty text gives no
// bytes. std::stoi throws on anything that does not start with a number, so a caller rules out a
// "none" answer first.
std::vector<uint8_t> parseBytes(const std::string& text) {
  std::vector<uint8_t> bytes;
  std::stringstream in(text);
  for (std::string item; std::getline(in, item, ',');) bytes.push_back(uint8_t(std::stoi(item)));
  return bytes;
}

// The UTF-8 and UTF-16 texts of the scans: Thai ก U+0E01, Lao ກ U+0E81, Myanmar က U+1000,
// Khmer ក U+1780 and Tai Tham ᨠ U+1A20 (line-break class SA, but no dictionary of its own).
TEST_F(MediaExports, TextDataDemandRequireAndRegistration) {
  // The two iterators come from separate calls, so both calls must refer to the same storage.
  std::vector<uint8_t> header(media::textDataExpectedHeader().begin(), media::textDataExpectedHeader().end());
  // `pkg` builds a package of 527248 bytes, the expected header followed by zeros, and that is
  // enough to register. `register` frees its buffer as soon as the call returns, so the ready
  // state checked later has to outlast the caller's bytes.
  auto realm =
      start("render", 1,
            realmHelpers() + kHelpers + "var header = " + jsArray(header) + ";" +
                "function t8(bytes) { return [put(Uint8Array, bytes), bytes.length]; }"
                "function demand8(bytes) { var t = t8(bytes); return m._tarvo_text_demand_utf8(t[0], t[1]); }"
                "function require8(bytes) { var t = t8(bytes); return m._tarvo_text_require_utf8(t[0], t[1]); }"
                "function demand16(units) { return m._tarvo_text_demand_utf16(put(Uint16Array, units), units.length); }"
                "var thai = [0xE0,0xB8,0x81], lao = [0xE0,0xBA,0x81], myanmar = [0xE1,0x80,0x80],"
                "  khmer = [0xE1,0x9E,0x80], taiTham = [0xE1,0xA8,0xA0];"
                "function pkg() { var p = new Uint8Array(527248); p.set(header); return p; }"
                "function register(bytes) { var at = put(Uint8Array, bytes);"
                "  var result = m._tarvo_text_data_register(at, bytes.length); m._free(at); return result; }");
  // The rows share one realm and run in order, so the refusals must come before the row that
  // registers for good. Demand answers a bit set, Thai 8, Lao 4, Khmer 2 and Myanmar 1, so Thai
  // with Lao is 12; a bad range gives -1. Require answers 0 to go ahead, 1 for a bad range and 2
  // when data is needed but not registered. After a bad trail byte the scan starts again at that
  // byte: in E0 B8 E0 B8 81 the second E0 opens a valid Thai letter, hence 8.
  expectAll(
      realm,
      {
          {"UTF-8 demand by script",
           "[demand8([0x41,0x42]), demand8(thai), demand8(thai.concat(lao)), demand8(myanmar), demand8(khmer),"
           " demand8(taiTham)].join()",
           "0,8,12,1,2,0"},
          {"UTF-8 ill-formed: a surrogate, a bad first trail, a bad second trail that is itself the next lead",
           "[demand8([0xED,0xA0,0x81]), demand8([0xE0,0x41].concat(thai)), demand8([0xE0,0xB8,0xE0,0xB8,0x81]),"
           " demand8([0xF8].concat(lao))].join()",
           "0,8,8,4"},
          {"UTF-8 tail cut off after its first trail byte",
           "[demand8([0xE0,0xB8]), demand8(lao.concat([0xE0,0xB8]))].join()", "0,4"},
          {"UTF-16: Thai, a pair, a lone lead last, a lone trail before Lao",
           "[demand16([0x0E01]), demand16([0xD83D,0xDE00]), demand16([0x41,0xD800]), demand16([0xDC00,0x0E81])].join()",
           "8,0,0,4"},
          {"arguments: empty with null, null with a length, a negative length",
           "[m._tarvo_text_demand_utf8(0,0), m._tarvo_text_require_utf8(0,0), m._tarvo_text_demand_utf8(0,5),"
           " m._tarvo_text_require_utf8(0,5), m._tarvo_text_demand_utf16(8,-1), m._tarvo_text_require_utf16(8,-1)].join()",
           "0,0,-1,1,-1,1"},
          {"ranges at the end of memory: inside, one past, UTF-16 units counted twice, beyond",
           "[m._tarvo_text_demand_utf8(end() - 2, 2), m._tarvo_text_demand_utf8(end() - 2, 3),"
           " m._tarvo_text_require_utf8(end() - 2, 3), m._tarvo_text_demand_utf16(end() - 2, 1),"
           " m._tarvo_text_demand_utf16(end() - 2, 2), m._tarvo_text_require_utf16(end() - 3, 2),"
           " m._tarvo_text_demand_utf8(end() + 64, 1), m._tarvo_text_demand_utf8(end(), 0)].join()",
           "0,-1,1,0,-1,1,-1,0"},
          {"require before registration",
           "[require8(thai), require8([0x41]), m._tarvo_text_require_utf16(put(Uint16Array, [0x0E01]), 1),"
           " m._tarvo_text_data_ready()].join()",
           "2,0,2,0"},
          {"refused packages: one byte short, an altered header byte, an altered body byte, out of memory",
           "var short = pkg().slice(0, 527247); var head = pkg(); head[12] ^= 1; var body = pkg(); body[400000] = 1;"
           "[register(short), register(head), register(body), m._tarvo_text_data_register(0, 527248),"
           " m._tarvo_text_data_register(end() - 1000, 527248), m._tarvo_text_data_ready()].join()",
           "3,3,3,3,3,0"},
          {"the script function before registration: Thai, Latin, an empty text",
           "[r.api._tarvoTextStatus('\u0e01\u0e32'), r.api._tarvoTextStatus('abc'), r.api._tarvoTextStatus('')].join()",
           "2,0,0"},
          {"registered twice",
           "[register(pkg()), m._tarvo_text_data_ready(), register(pkg()), m._tarvo_text_data_ready()].join()",
           "0,1,0,1"},
          {"after registration: require 0, demand unchanged",
           "[require8(thai), m._tarvo_text_require_utf16(put(Uint16Array, [0x0E01]), 1), demand8(thai),"
           " m._tarvo_text_require_utf8(0, 5), r.api._tarvoTextStatus('\u0e01')].join()",
           "0,0,8,1,0"},
      });
}

TEST_F(MediaExports, SideModuleInstallsDemandChecksAndImportTables) {
  // `table` returns the address of an array of 32-bit words, the form in which install tables and
  // the parallel asset arrays are passed. The `gif` bytes are only the six-byte signature, enough
  // for the require checks, which do not decode.
  auto realm = start("render", 1,
                     realmHelpers() + kHelpers +
                         "function table(words) { return put(Uint32Array, words); }"
                         "var gif = put(Uint8Array, [0x47,0x49,0x46,0x38,0x39,0x61]);"
                         "function u32s(at, n) { return Array.from(new Uint32Array(mem(), at, n)); }");
  // Installs last for the whole realm, so the order of the rows matters. The two installers answer
  // in opposite senses: GIF gives 0 for success and 1 for a refusal, Lottie 1 for success and 0
  // for a refusal. The misaligned table holds the valid words 1, 3, 5, 6 at an address 2 past a
  // multiple of 4, so alignment alone refuses it. The table at end() - 12 has three good words
  // inside memory and the fourth outside. In the last row slot 0 answers 1 because GIF was
  // installed earlier, and slot 5 answers 2 because no text data was registered here.
  expectAll(
      realm,
      {
          {"GIF require before install: GIF8, three bytes, empty, null with a length, past the end",
           "[m._tarvo_gif_require(gif, 6), m._tarvo_gif_require(gif, 3), m._tarvo_gif_require(0, 0),"
           " m._tarvo_gif_require(0, 5), m._tarvo_gif_require(end() - 3, 6), m._tarvo_gif_ready()].join()",
           "2,0,0,1,1,0"},
          {"GIF install refusals: misaligned, 12 bytes from the end, zero decode word, zero stream word, version",
           "var good = table([1,3,5,6]); var misaligned = put(Uint8Array, new Array(24).fill(0));"
           "new DataView(mem()).setUint32(misaligned + 2, 1, true); new DataView(mem()).setUint32(misaligned + 6, 3, true);"
           "new DataView(mem()).setUint32(misaligned + 10, 5, true); new DataView(mem()).setUint32(misaligned + 14, 6, true);"
           "var last = end() - 12; putAt(last, [1,0,0,0, 3,0,0,0, 5,0,0,0]);"
           "[m._tarvo_gif_install(misaligned + 2), m._tarvo_gif_install(last), m._tarvo_gif_install(table([1,3,0,6])),"
           " m._tarvo_gif_install(table([1,3,5,0])), m._tarvo_gif_install(table([2,3,5,6])), m._tarvo_gif_install(0),"
           " m._tarvo_gif_ready()].join()",
           "1,1,1,1,1,1,0"},
          {"GIF installed once (0), a second valid table refused (1), require answers 0 after",
           "[m._tarvo_gif_install(good), m._tarvo_gif_ready(), m._tarvo_gif_install(table([1,3,7,8])),"
           " m._tarvo_gif_require(gif, 6), m._tarvo_gif_require(0, 5)].join()",
           "0,1,1,0,1"},
          {"Lottie install: header past the end refused (0), zero entries accepted (1), second refused",
           "[m._tarvo_skottie_install(end() - 4), m._tarvo_skottie_install(table([1,2])), m._tarvo_skottie_ready(),"
           " m._tarvo_skottie_install(table([1,3,0,0])), m._tarvo_skottie_ready(), m._tarvo_skottie_install(table([1,3,9]))].join()",
           "0,0,0,1,1,0"},
          {"asset arrays",
           "var name = put(Uint8Array, [0x61, 0]); var data = put(Uint8Array, [1,2,3]);"
           "function status(names, datas, sizes) { return m._tarvo_gif_assets_status(names.length,"
           "  table(names), table(datas), table(sizes)); }"
           "var tail = end() - 2; putAt(tail, [0x62, 0x63]);"
           "[m._tarvo_gif_assets_status(0, 0, 0, 0), status([name], [0], [0]), status([name], [0], [1]),"
           " status([name], [data], [3]), status([tail], [0], [0]), status([0], [0], [0]),"
           " status([name], [end() - 2], [3]), m._tarvo_gif_assets_status(2, table([name]), 0, 0)].join()",
           "0,0,1,0,1,1,1,1"},
          {"the Lottie import table calls the module's own functions, in order",
           "var t = m._tarvo_skottie_imports(), f = u32s(t, 6), fn = (k) => aot.tableGet(m.__indirect_function_table, f[k]);"
           "var thai = put(Uint8Array, [0xE0,0xB8,0x81]);"
           "[t % 4, fn(0)(), fn(1)(0, 0, 0, 0), fn(2)(gif, 6), fn(3)(), fn(4)(thai, 3), fn(5)(thai, 3),"
           " m._tarvo_gif_imports() % 4, m._tarvo_gif_imports() > 0].join()",
           "0,1,0,0,0,8,2,0,true"},
      });
}

// Unpremultiplied opaque gradients encoded natively: a PNG with eXIf orientation 6, a JPEG with
// EXIF orientation 8 and a 17 × 13 JPEG in 4:2:0 (partial MCUs at the right and bottom).
TEST_F(MediaExports, HostImagesDecodeCreateAndReadBack) {
  // Neither side of 17 × 13 is a multiple of 8 or 16, so the decoder must drop the padding of the
  // last blocks to report the true size.
  auto px5 = fixtures::gradient(5, 4), px17 = fixtures::gradient(17, 13);
  auto png6 = *codecs::encodePng({px5.data(), 5, 4}, codecs::orientationExif(6));
  auto jpeg8 = *codecs::encodeJpeg({px5.data(), 5, 4}, codecs::orientationExif(8), codecs::JpegProfile::kQuality, 0.9);
  auto jpeg17 =
      *codecs::encodeJpeg({px17.data(), 17, 13}, codecs::orientationExif(1), codecs::JpegProfile::kQuality, 0.5);
  // Confirms that the fixture really is 4:2:0. After precision, height, width and component count
  // (six bytes) come the first component's id and, at index 7, its sampling factors; 0x22 is 2 ×
  // 2, so an MCU covers 16 × 16 pixels.
  ASSERT_EQ(fixtures::readSegments(jpeg17).first(0xC0)[7], 0x22);
  // One red 4 × 4 frame. It serves both as the file held back before the install and as the one
  // decoded after it.
  auto gif = fixtures::makeGif({{1, 0, 0, 4, 4, 10, 1}}, false);
  // `decode` frees the file right after the call, so the image must not depend on the caller's
  // bytes. `block` prints the out block as width, height and orientation code, and puts "none" in
  // front when no image came back, which lets one string show both the result and whether the
  // block was written.
  auto realm = start("render", 1,
                     realmHelpers() + kHelpers + "var png6 = " + jsArray(png6) + ", jpeg8 = " + jsArray(jpeg8) +
                         ", jpeg17 = " + jsArray(jpeg17) + ", gif = " + jsArray(gif) +
                         ", firstPixel = " + jsArray({px5[0], px5[1], px5[2], px5[3]}) + ";" +
                         "function decode(bytes, o) { var at = put(Uint8Array, bytes);"
                         "  var image = m._tarvo_uiimage_decode(at, bytes.length, o); m._free(at); return image; }"
                         "function block(bytes) { var o = out(3); var image = decode(bytes, o);"
                         "  return image == 0 ? 'none ' + f64(o, 3).join() : f64(o, 3).join(); }");
  // Later rows use what earlier ones set up: the GIF install, `png`, `rows` and the image `c`.
  // EXIF 6 and 8 come back as codes 3 and 2, while the size stays 5 × 4 because the pixels are not
  // turned. An out block takes 24 bytes, so one at end() - 16 does not fit. In the create refusals
  // 32768 × 32768 is 2^30 pixels, whose byte count of 2^32 wraps to 0 in 32 bits and would match
  // the length 0 passed, so the limit on pixels has to catch it. Encoding the released `c` must
  // also overwrite the 5 in `l` with 0.
  expectAll(
      realm,
      {
          {"a GIF before the GIF module is installed: none, the out block intact",
           "[block(gif), installGif(), block(gif)].join('|')", "none 7,7,7|0|4,4,0"},
          {"PNG eXIf 6 gives code 3, JPEG EXIF 8 code 2, a GIF without metadata 0",
           "[block(png6), block(jpeg8), block(gif)].join('|')", "5,4,3|5,4,2|4,4,0"},
          {"a 17 x 13 4:2:0 JPEG decodes to 17 x 13", "block(jpeg17)", "17,13,0"},
          {"the PNG's pixels are stored as decoded",
           "var d = decode(png6, out(3)); stored(d, 0) + '|' + firstPixel.join(' ')",
           [&] {
             // The expected text is built from the gradient itself: the left half checks the pixel
             // the module decoded, the right half the copy embedded in the script.
             std::string a = std::to_string(px5[0]) + " " + std::to_string(px5[1]) + " " + std::to_string(px5[2]) +
                             " " + std::to_string(px5[3]);
             return a + "|" + a;
           }()},
          {"truncated PNG, JPEG and GIF fail and leave the out block intact",
           "[block(png6.slice(0, png6.length - 1)), block(jpeg8.slice(0, jpeg8.length - 40)),"
           " block(gif.slice(0, gif.length - 4))].join('|')",
           "none 7,7,7|none 7,7,7|none 7,7,7"},
          {"junk, a zero or past-the-end address, an out block past the end",
           "var png = put(Uint8Array, png6);"
           "[block([1,2,3,4,5,6,7,8,9]), m._tarvo_uiimage_decode(0, 10, out(3)), m._tarvo_uiimage_decode(end() - 8, 16, out(3)),"
           " m._tarvo_uiimage_decode(png, png6.length, end() - 16), m._tarvo_uiimage_decode(png, png6.length, 0)].join('|')",
           "none 7,7,7|0|0|0|0"},
          {"create stores unpremultiplied and reads back premultiplied",
           "var rows = put(Uint8Array, [100,50,25,128, 9,9,9,0]); var c = m._tarvo_uiimage_create(rows, 8, 2, 1);"
           "var p = m._tarvo_uiimage_pixels(c);"
           "[stored(c, 0), stored(c, 1), u8(p, 8).join(' '), m._tarvo_uiimage_pixels(c) == p].join('|')",
           "199 100 50 128|0 0 0 0|100 50 25 128 0 0 0 0|true"},
          {"create refusals: one byte short, width 0, too many pixels, a zero or past-the-end row address",
           "[m._tarvo_uiimage_create(rows, 7, 2, 1), m._tarvo_uiimage_create(rows, 0, 0, 1),"
           " m._tarvo_uiimage_create(rows, 0, 32768, 32768), m._tarvo_uiimage_create(0, 8, 2, 1),"
           " m._tarvo_uiimage_create(end() - 4, 8, 2, 1)].join()",
           "0,0,0,0,0"},
          {"released and stale handles are refused",
           "m._tarvo_uiimage_release(c); m._tarvo_uiimage_release(0); var l = put(Int32Array, [5]);"
           "[m._tarvo_uiimage_pixels(c), m._tarvo_uiimage_pixels(12345), m._tarvo_uiimage_encode(c, 0, 0, l, 1), i32(l)].join()",
           "0,0,0,0"},
      });
}

// One successful encode and what its file must contain. For PNG only `exif` is compared, so
// `sampling`, `scale` and `restarts` are just placeholders there.
struct EncodeCase {
  const char* name;
  std::string call;  // returns the encoded bytes' address; `len` receives the length
  bool jpeg;
  int sampling;               // SOF byte of component 0
  // Multiplies the base table entries; each product is rounded to nearest and kept at 1 or more.
  // With 0.058 a base of 28 gives 1.624, so 2.
  double scale;               // 0: every quantisation entry 1
  bool restarts;              // DRI every MCU row and 72 × 72 JFIF density
  std::vector<uint8_t> exif;  // the block after "Exif\0\0", or the PNG eXIf chunk's data
};

// The photo library's EXIF block for a 17 × 13 image, written out from its byte layout.
std::vector<uint8_t> photoBlock(bool withOrientation, bool swapped) {
  // High byte first, as the MM byte order mark below demands; `be32` is two of these, upper half
  // first.
  auto be16 = [](std::vector<uint8_t>& v, int x) { v.push_back(uint8_t(x >> 8)), v.push_back(uint8_t(x)); };
  auto be32 = [&](std::vector<uint8_t>& v, uint32_t x) { be16(v, int(x >> 16)), be16(v, int(x & 0xFFFF)); };
  // TIFF header: big-endian mark, the number 42, and the first directory at offset 8. Every offset
  // in the block counts from this first M.
  std::vector<uint8_t> b = {'M', 'M', 0, 42, 0, 0, 0, 8};
  be16(b, withOrientation ? 2 : 1);
  // Orientation as one SHORT with value 1. A directory entry is always 12 bytes, and a SHORT sits
  // at the front of the four-byte value field, so two zero bytes pad it.
  if (withOrientation) be16(b, 0x0112), be16(b, 3), be32(b, 1), be16(b, 1), be16(b, 0);
  // Points to the Exif directory, which follows directly: 8 header bytes, 2 for the count, 12 per
  // entry and 4 for the next-directory offset make 38 with two entries and 26 with one.
  be16(b, 0x8769), be16(b, 4), be32(b, 1), be32(b, withOrientation ? 38 : 26);
  // Zero as the next-directory offset: no further directory in this chain.
  be32(b, 0);
  be16(b, 3);
  be16(b, 0xA001), be16(b, 3), be32(b, 1), be16(b, 1), be16(b, 0);
  // Pixel width and, below it, pixel height. `swapped` exchanges them, so a 17 × 13 image is
  // described as 13 × 17.
  be16(b, 0xA002), be16(b, 4), be32(b, 1), be32(b, swapped ? 13 : 17);
  be16(b, 0xA003), be16(b, 4), be32(b, 1), be32(b, swapped ? 17 : 13);
  be32(b, 0);
  return b;
}

TEST_F(MediaExports, HostImageEncodingMarkersAndBlocks) {
  // The Exif directory takes 2 + 3 × 12 + 4 = 42 bytes, so the blocks are 38 + 42 = 80 and 26 + 42
  // = 68. This checks the hand-written layout before any file is compared with it.
  ASSERT_EQ(photoBlock(true, false).size(), 80u);
  ASSERT_EQ(photoBlock(false, true).size(), 68u);
  auto px = fixtures::gradient(17, 13);
  // `len` starts at -1, so a failure that leaves it alone reads "none -1" and one that clears it
  // "none 0". The encode call is the argument of `bytes`, so it has finished before `len` is read.
  auto realm = start("render", 1,
                     realmHelpers() + kHelpers + "var px = " + jsArray(px) + ";" +
                         "var image = m._tarvo_uiimage_create(put(Uint8Array, px), px.length, 17, 13);"
                         "var len = put(Int32Array, [-1]);"
                         "function bytes(at) { return at == 0 ? 'none ' + i32(len) : u8(at, i32(len)).join(); }");
  // Every call below uses this image, so a failed create stops the test here and does not show up
  // as a string of encode failures.
  ASSERT_EQ(evaluate(realm, "image > 0"), "true");
  // The host image encoder takes the format (0 PNG, 1 JPEG), an orientation code, the length's
  // address and the quality. It stores the code as its EXIF number: 0, 1, 3 and 6 become 1, 3, 6
  // and 5. The photo library export takes no quality. Its orientation 0 expects 2 × 2 sampling, 1
  // and 6 expect 1 × 1, and for 6 the block drops the orientation entry and swaps the dimensions.
  const std::vector<EncodeCase> cases = {
      {"PNG, code 3 (EXIF 6)", "m._tarvo_uiimage_encode(image, 0, 3, len, 0.5)", false, 0, 0, false,
       codecs::orientationExif(6)},
      {"JPEG quality 1, code 0", "m._tarvo_uiimage_encode(image, 1, 0, len, 1)", true, 0x11, 0, false,
       codecs::orientationExif(1)},
      {"JPEG quality 2 acts as 1, code 1 (EXIF 3)", "m._tarvo_uiimage_encode(image, 1, 1, len, 2)", true, 0x11, 0,
       false, codecs::orientationExif(3)},
      {"JPEG quality 0: base tables, code 6 (EXIF 5)", "m._tarvo_uiimage_encode(image, 1, 6, len, 0)", true, 0x22, 1,
       false, codecs::orientationExif(5)},
      {"photo library, orientation 0", "m._tarvo_photolibrary_encode(image, 0, len)", true, 0x22, 0.058, true,
       photoBlock(true, false)},
      {"photo library, orientation 1", "m._tarvo_photolibrary_encode(image, 1, len)", true, 0x11, 0.06, true,
       photoBlock(true, false)},
      {"photo library, orientation 6", "m._tarvo_photolibrary_encode(image, 6, len)", true, 0x11, 0.06, true,
       photoBlock(false, true)},
  };
  // Base values of the first four luminance entries; they are equal, so the order in which a table
  // stores them does not affect the check.
  constexpr int kLuminance[4] = {28, 28, 28, 28};
  for (const EncodeCase& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string text = evaluate(realm, "bytes(" + c.call + ")");
    // With position 0, rfind only tests whether the text starts with "none". It has to come before
    // parseBytes, which would throw on that text.
    ASSERT_EQ(text.rfind("none", 0), std::string::npos) << text;
    const std::vector<uint8_t> file = parseBytes(text);
    if (!c.jpeg) {
      // The eXIf data starts at 41 and is followed by a 4-byte checksum, so that chunk ends at 45
      // plus the data size. The file must be longer, since image data and the end chunk still
      // follow.
      ASSERT_GT(file.size(), 45 + c.exif.size());
      EXPECT_EQ(std::string(file.begin() + 12, file.begin() + 16), "IHDR");
      // The 8-byte signature and the 25-byte IHDR chunk end at 33; four length bytes then put the
      // next chunk's type at 37. eXIf must therefore come directly after IHDR.
      EXPECT_EQ(std::string(file.begin() + 37, file.begin() + 41), "eXIf");
      EXPECT_EQ(std::vector<uint8_t>(file.begin() + 41, file.begin() + 41 + long(c.exif.size())), c.exif);
      // 6 is fixed here because the one PNG case passes code 3.
      EXPECT_EQ(codecs::readExifOrientation(file.data() + 41, c.exif.size()), 6);
      char path[] = "/tmp/tarvo-media-abi-XXXXXX";
      // mkstemp creates the file and writes its final name into `path`, so the array must be
      // writable. The descriptor is closed because the stream below opens the file again by name.
      const int fd = mkstemp(path);
      ASSERT_GE(fd, 0);
      close(fd);
      // The temporary stream is destroyed at the end of this statement, which flushes and closes
      // the file before pngcheck reads it.
      std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(file.data()), long(file.size()));
      // Needs pngcheck on the PATH; without it the shell returns a non-zero status and the check
      // fails. It is an EXPECT so that the file is still removed afterwards.
      EXPECT_EQ(std::system((std::string("pngcheck -q ") + path + " >/dev/null").c_str()), 0) << "pngcheck";
      std::remove(path);
      continue;
    }
    auto segments = fixtures::readSegments(file);
    auto tables = segments.quantTables();
    // Table 0 is luminance and table 1 chrominance. A wrong count stops the test because both are
    // indexed below.
    ASSERT_EQ(tables.size(), 2u);
    for (int k = 0; k < 4; ++k)
      EXPECT_EQ(tables[0][size_t(k)], c.scale == 0 ? 1 : std::max(1, int(std::floor(c.scale * kLuminance[k] + 0.5))));
    // 34 is the base of the first chrominance entry: 34 × 0.058 = 1.972 and 34 × 0.06 = 2.04 both
    // round to 2, while scale 1 keeps 34.
    EXPECT_EQ(tables[1][0], c.scale == 0 ? 1 : std::max(1, int(std::floor(c.scale * 34 + 0.5))));
    // Six bytes of frame header and three for the first component, so index 7 below is present.
    ASSERT_GE(segments.first(0xC0).size(), 9u);
    EXPECT_EQ(segments.first(0xC0)[7], c.sampling);
    ASSERT_EQ(segments.count(0xDD), c.restarts ? 1 : 0);
    if (c.restarts) {
      auto dri = segments.first(0xDD);
      // The interval counts MCUs: 2 × 2 sampling makes them 16 pixels wide, so 17 pixels need 2,
      // and 1 × 1 makes them 8 wide, so they need 3. Photo library orientation 6 also expects 3:
      // its coded rows are still 17 pixels wide although its EXIF block says 13 × 17.
      EXPECT_EQ(dri[0] << 8 | dri[1], c.sampling == 0x22 ? 2 : 3);  // MCUs in a row of 17 pixels
    }
    auto jfif = segments.first(0xE0);
    ASSERT_GE(jfif.size(), 12u);
    // The JFIF name with its zero takes 5 bytes, the version 2 and the unit 1, so the horizontal
    // density is at 8 and the vertical at 10, both high byte first.
    EXPECT_EQ(jfif[8] << 8 | jfif[9], c.restarts ? 72 : 1);
    EXPECT_EQ(jfif[10] << 8 | jfif[11], c.restarts ? 72 : 1);
    auto app1 = segments.first(0xE1);
    // The segment is the 6-byte Exif identifier and the block, with nothing after it.
    ASSERT_EQ(app1.size(), c.exif.size() + 6);
    // The explicit length 6 keeps the two zero bytes, which a plain C string would lose.
    EXPECT_EQ(std::string(app1.begin(), app1.begin() + 6), std::string("Exif\0\0", 6));
    EXPECT_EQ(std::vector<uint8_t>(app1.begin() + 6, app1.end()), c.exif);
  }
  // `n` is saved before the refused call, because a refusal sets the length to 0. Comparing the
  // bytes at `before` afterwards shows that a refused encode leaves the previous result in place.
  // The 9 written to `len` makes the zeroing visible for photo library orientation 9. A length
  // address at end() - 2 has only two of its four bytes in memory, so the call must fail without
  // writing there.
  expectAll(
      realm,
      {
          {"orientation code 8 refused: length 0, the earlier bytes stay",
           "var before = m._tarvo_uiimage_encode(image, 1, 0, len, 1); var n = i32(len), copy = u8(before, n).join();"
           "[m._tarvo_uiimage_encode(image, 1, 8, len, 1), i32(len), u8(before, n).join() == copy].join()",
           "0,0,true"},
          {"quality NaN fails with length 0",
           "[m._tarvo_uiimage_encode(image, 1, 0, len, NaN), i32(len), m._tarvo_uiimage_encode(image, 1, 0, len, Infinity)].join()",
           "0,0,0"},
          {"photo library orientation 9 refused; out length outside memory",
           "putAt(len, [9,0,0,0]); [m._tarvo_photolibrary_encode(image, 9, len), i32(len),"
           " m._tarvo_photolibrary_encode(image, 0, end() - 2), m._tarvo_uiimage_encode(image, 0, 0, 0, 1)].join()",
           "0,0,0,0"},
      });
}

// GIFs written with giflib: two 4 × 4 frames (red, then a green 2 × 2 square at 1,1), 100 ms
// each, looping forever; the same cut inside frame 2 and a one-frame GIF cut inside frame 1.
TEST_F(MediaExports, ImageSourcesFramesDurationsAndFormats) {
  // Each frame lists its colour (1 red, 2 green), left, top, width, height and delay in hundredths
  // of a second, so 10 is 100 ms. The second frame covers only the middle of the canvas, so a
  // correct result needs it drawn over the first.
  auto twoFrames = fixtures::makeGif({{1, 0, 0, 4, 4, 10, 1}, {2, 1, 1, 2, 2, 10, 1}}, true);
  auto oneFrame = fixtures::makeGif({{1, 0, 0, 4, 4, 10, 1}}, true);
  auto px = fixtures::gradient(6, 5);
  auto png = *codecs::encodePng({px.data(), 6, 5}, codecs::orientationExif(1));
  auto jpeg = *codecs::encodeJpeg({px.data(), 6, 5}, codecs::orientationExif(1), codecs::JpegProfile::kQuality, 0.9);
  // The five doubles are width, height, usable frames, repetitions and format. Repetitions count
  // the extra runs: -1 is forever, 0 plays once, 1 twice. The formats seen here are 0 PNG, 1 JPEG,
  // 2 GIF and 3 WebP. `create` frees the file at once, so frames asked for later cannot depend on
  // the caller's bytes. `durations` runs from -1 to n to cover the index just outside either end.
  auto realm = start(
      "render", 1,
      realmHelpers() + kHelpers + "var gif = " + jsArray(twoFrames) + ", one = " + jsArray(oneFrame) + ", webp = " +
          jsArray(fixtures::makeAnimatedWebp()) + ", png = " + jsArray(png) + ", jpeg = " + jsArray(jpeg) + ";" +
          "var o = out(5);"
          "function create(bytes) { var at = put(Uint8Array, bytes); var s = m._tarvo_imagesource_create(at, bytes.length, o);"
          "  m._free(at); return s; }"
          "function info(bytes) { var s = create(bytes); return s == 0 ? 'none ' + f64(o, 5).join() : f64(o, 5).join(); }"
          "function durations(s, n) { var d = []; for (var i = -1; i <= n; i++) d.push(m._tarvo_imagesource_duration(s, i));"
          "  return d.join(); }");
  // The rows run in order and share `o`, `g`, `p` and the GIF install. Pixel 5 is column 1, row 1
  // of the 4 × 4 canvas, inside the green square, and pixel 0 is outside it, so green and red in
  // the same frame prove the compositing. Durations are in seconds, with -1 for a frame that is
  // not offered and 0 for a still image. A GIF cut inside its first frame still gives a source,
  // with 0 usable frames. The still comparison covers 6 × 5 × 4 = 120 bytes. The last row refills
  // `o` with 7s, and its block at end() - 32 has room for only four of the five doubles.
  expectAll(
      realm,
      {
          {"a GIF before the GIF module is installed: none, the out block intact",
           "[info(gif), m._tarvo_gif_require(put(Uint8Array, gif), gif.length), installGif(),"
           " m._tarvo_gif_require(put(Uint8Array, gif), gif.length)].join('|')",
           "none 7,7,7,7,7|2|0|0"},
          {"animated GIF: size, usable frames, loops forever, GIF",
           "var g = create(gif); [f64(o, 5).join(), durations(g, 2)].join('|')", "4,4,2,-1,2|-1,0.1,0.1,-1"},
          {"GIF frames against their composites",
           "var f0 = m._tarvo_imagesource_frame(g, 0), f1 = m._tarvo_imagesource_frame(g, 1);"
           "[stored(f0, 5), stored(f1, 5), stored(f1, 0), m._tarvo_imagesource_frame(g, 2), m._tarvo_imagesource_frame(g, -1)].join('|')",
           "255 0 0 255|0 255 0 255|255 0 0 255|0|0"},
          {"frames outlive their source",
           "m._tarvo_imagesource_release(g); [stored(f1, 5), m._tarvo_imagesource_duration(g, 0), m._tarvo_imagesource_frame(g, 0)].join('|')",
           "0 255 0 255|-1|0"},
          {"a GIF cut inside frame 2 offers frame 1 only",
           "var cut2 = create(gif.slice(0, gif.length - 4)); [f64(o, 5).join(), durations(cut2, 1),"
           " stored(m._tarvo_imagesource_frame(cut2, 0), 0), m._tarvo_imagesource_frame(cut2, 1)].join('|')",
           "4,4,1,-1,2|-1,0.1,-1|255 0 0 255|0"},
          {"a GIF cut inside frame 1 offers none",
           "var cut1 = create(one.slice(0, one.length - 4)); [f64(o, 5).join(), m._tarvo_imagesource_frame(cut1, 0),"
           " m._tarvo_imagesource_duration(cut1, 0)].join('|')",
           "4,4,0,-1,2|0|-1"},
          {"animated WebP: twice in all, 80 and 120 ms, composited frames",
           "var w = create(webp); var w1 = m._tarvo_imagesource_frame(w, 1);"
           "[f64(o, 5).join(), durations(w, 2), stored(w1, 5), stored(w1, 0)].join('|')",
           "4,4,2,1,3|-1,0.08,0.12,-1|0 255 0 255|255 0 0 255"},
          {"still PNG and JPEG: one frame, no repetition, duration 0",
           "var p = create(png); var pinfo = f64(o, 5).join(); var j = create(jpeg);"
           "[pinfo, durations(p, 1), f64(o, 5).join(), durations(j, 1)].join('|')",
           "6,5,1,0,0|-1,0,-1|6,5,1,0,1|-1,0,-1"},
          {"a still frame has the full decode's pixels",
           "var pf = m._tarvo_imagesource_frame(p, 0), pd = m._tarvo_uiimage_decode(put(Uint8Array, png), png.length, out(3));"
           "u8(i32(pf + 8), 120).join() == u8(i32(pd + 8), 120).join()",
           "true"},
          {"junk, a zero or past-the-end address, an out block past the end: 0, the out block intact",
           "putAt(o, new Uint8Array(new Float64Array([7,7,7,7,7]).buffer)); var b = put(Uint8Array, png);"
           "[info([1,2,3,4,5,6,7,8,9,10,11,12]), m._tarvo_imagesource_create(0, 9, o),"
           " m._tarvo_imagesource_create(end() - 4, 8, o), m._tarvo_imagesource_create(b, png.length, end() - 32),"
           " f64(o, 5).join()].join('|')",
           "none 7,7,7,7,7|0|0|0|7,7,7,7,7"},
      });
}

}  // namespace
}  // namespace tarvo::render::testing
