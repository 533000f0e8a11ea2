// The bitmap exports of the wasm32 build through the module host: argument order, doubles,
// result blocks in module memory and the module's allocator, as realm scripts use them.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "media/bitmaps/bitmap_composite.h"
#include "media/bitmaps/coverage_mask.h"
#include "media/bitmaps/thin_stroke.h"

#include "modules/render/tests/render_realm_support.h"
#include "modules/testing/realm_module_fixture.h"

namespace tarvo::render::testing {
namespace {

namespace media = tarvo::render::media;

using BitmapExports = tarvo::modules::testing::RealmModuleTest;

// The script prelude that moves arguments into module memory and reads results back. mem() fetches
// the buffer on every use because a WebAssembly memory that grows detaches its earlier buffers;
// for the same reason put allocates first and builds its view afterwards. u8 and i32 return
// copies, so spans can free the block before joining the numbers. spans expects a count followed
// by five 32-bit integers per span, and it consumes the block it is given. square yields 13
// doubles: a move, three lines of three doubles each, and a close, which is the count passed
// beside it.
const char* const kHelpers =
    "var r = load('render'), m = r.instance;"
    "function mem() { return aot.memoryBuffer(m.memory); }"
    "function u8(at, n) { return Array.from(new Uint8Array(mem(), at, n)); }"
    "function i32(at, n) { return Array.from(new Int32Array(mem(), at, n)); }"
    "function put(Type, values) { var at = m._malloc(values.length * Type.BYTES_PER_ELEMENT);"
    "  new Type(mem(), at, values.length).set(values); return at; }"
    "function spans(block) { var n = i32(block, 1)[0]; var out = [n].concat(i32(block + 4, 5 * n)); m._free(block); return out.join(); }"
    "function square(l, b, rr, t) { return [0, l, b, 1, rr, b, 1, rr, t, 1, l, t, 5]; }";

// Each row is a name, a script and the text the script must yield. Numbers are joined into strings
// so that one comparison covers both the return code and the bytes written. A refusal shows as
// "0", whether the export returns a status or a block address.
TEST_F(BitmapExports, EveryOperationThroughTheModule) {
  // All rows run in this one realm, and later rows use variables that earlier ones declare: px and
  // red, ab and to, sq, and cm. Moving or removing a row can therefore break one further down, and
  // a buffer reused by a later row still holds what was last drawn into it.
  auto realm = start("render", 1, realmHelpers() + kHelpers);
  // Some expectations worked out: red at alpha 128 over blue leaves 255 x 127 / 255 = 127 of the
  // blue. A draw from x = 0.6 with width 1.8 ends at 2.4, so the edges round to 1 and 2 and only
  // column 1 is painted. The packed clip double 67305985 is 0x04030201, whose little-endian bytes
  // are 1, 2, 3, 4. The stroke from y = 1 to 2 lands in row 8 of 10, because paths measure y
  // upward and spans measure it downward.
  expectAll(
      realm,
      {
          {"fill: alpha 128 of red over blue",
           "var px = put(Uint8Array, [0,0,255,255, 0,0,255,255, 0,0,255,255, 0,0,255,255]);"
           "var red = put(Uint8Array, [255,0,0,255]); var rect = put(Int32Array, [0,0,1,1,128]);"
           "m._tarvo_bitmap_fill(px, 2, 2, 8, red, rect, 1) + '|' + u8(px, 8)",
           "1|128,0,127,255,0,0,255,255"},
          {"fill: records missing", "m._tarvo_bitmap_fill(px, 2, 2, 8, red, 0, 3)", "0"},
          {"fill clipped: 254 untouched, 255 moves by one",
           "var white = put(Uint8Array, [255,255,255,255]); var mask = put(Uint8Array, [127, 1, 0, 0]);"
           "var dst = put(Uint8Array, new Array(16).fill(0)); var two = put(Int32Array, [0,0,1,1,2, 1,0,1,1,255]);"
           "m._tarvo_bitmap_fill_clipped(dst, 2, 2, 8, white, two, 2, mask) + '|' + u8(dst, 8)",
           "1|0,0,0,0,1,1,1,1"},
          {"stroke opaque",
           "var cov = put(Uint8Array, [0,0,0,128]); var one = put(Uint8Array, [255,0,100,255]);"
           "m._tarvo_bitmap_stroke_opaque(one, cov, 1, 1, 4, put(Uint8Array, [0,255,100,0])) + '|' + u8(one, 4)",
           "1|127,128,100,255"},
          {"sample: a quarter-pixel translation",
           "var src = put(Uint8Array, [16,16,16,16, 160,160,160,160]); var out = put(Uint8Array, new Array(8).fill(0));"
           "m._tarvo_bitmap_sample(out, 2, 1, src, 2, 1, put(Float64Array, [1,0,0,1,0.25,0]), put(Int32Array, [0,0,2,1,255]), 1, 0)"
           " + '|' + u8(out, 8)",
           "1|16,16,16,16,142,142,142,142"},
          {"draw: turned clockwise, doubles in place",
           "var ab = put(Uint8Array, [10,0,0,255, 20,0,0,255]); var to = put(Uint8Array, new Array(8).fill(0));"
           "m._tarvo_bitmap_draw(to, 1, 2, ab, 2, 1, 0, 0, 1, 2, 3) + '|' + u8(to, 8)",
           "1|10,0,0,255,20,0,0,255"},
          {"draw: a fractional rectangle rounds to whole pixels",
           "var three = put(Uint8Array, new Array(12).fill(0));"
           "m._tarvo_bitmap_draw(three, 3, 1, put(Uint8Array, [9,0,0,255]), 1, 1, 0.6, 0, 1.8, 1, 0) + '|' + u8(three, 12)",
           "1|0,0,0,0,9,0,0,255,0,0,0,0"},
          {"draw: orientation 8 refused", "m._tarvo_bitmap_draw(to, 1, 2, ab, 2, 1, 0, 0, 1, 2, 8)", "0"},
          {"composite: exclusion at 128, screen refused",
           "var t = put(Uint8Array, [128,128,128,255]), s = put(Uint8Array, [128,128,128,255]);"
           "[m._tarvo_bitmap_composite(t, s, 1, 1, 4, 11, 0, 0, 0, 0, 0), u8(t, 4).join(' '),"
           " m._tarvo_bitmap_composite(t, s, 1, 1, 4, 2, 0, 0, 0, 0, 0), u8(t, 4).join(' ')].join('|')",
           "1|127 127 127 255|0|127 127 127 255"},
          {"coverage: a 6 x 6 square is one span in a block of the allocator",
           "var sq = put(Float64Array, square(2, 2, 8, 8)); spans(m._tarvo_bitmap_coverage(sq, 13, 10, 10, 0.25, 0, 1))",
           "1,2,2,6,6,255"},
          {"coverage: an invalid path", "m._tarvo_bitmap_coverage(put(Float64Array, [1, 2, 2]), 3, 10, 10, 0.25, 0, 1)",
           "0"},
          {"clip: packed bytes intersected",
           "var cm = put(Uint8Array, [255,255,255,255]);"
           "m._tarvo_bitmap_clip(put(Float64Array, [67305985]), 1, 2, 2, 0.25, 2, cm, 1) + '|' + u8(cm, 4)",
           "1|1,2,3,4"},
          {"clip: kind 2 one double short", "m._tarvo_bitmap_clip(put(Float64Array, [1]), 0, 2, 2, 0.25, 2, cm, 1)",
           "0"},
          {"thin stroke: x = 5.5 fills one column",
           "spans(m._tarvo_bitmap_thin_stroke(put(Float64Array, [0, 5.5, 1, 1, 5.5, 9]), 6, 10, 10, 1, 0.25))",
           "8,5,1,1,1,255,5,2,1,1,255,5,3,1,1,255,5,4,1,1,255,5,5,1,1,255,5,6,1,1,255,5,7,1,1,255,5,8,1,1,255"},
          {"thin stroke: width 0.5 halves the coverage",
           "spans(m._tarvo_bitmap_thin_stroke(put(Float64Array, [0, 5.5, 1, 1, 5.5, 2]), 6, 10, 10, 0.5, 0.25))",
           "1,5,8,1,1,127"},
          {"a span list fills as a rectangle list",
           "var canvas = put(Uint8Array, new Array(400).fill(0)); var list = m._tarvo_bitmap_coverage(sq, 13, 10, 10, 0.25, 0, 1);"
           "var ok = m._tarvo_bitmap_fill(canvas, 10, 10, 40, put(Uint8Array, [0,0,0,255]), list + 4, i32(list, 1)[0]); m._free(list);"
           "ok + '|' + u8(canvas + 2 * 40 + 2 * 4, 4) + '|' + u8(canvas + 8 * 40 + 8 * 4, 4)",
           "1|0,0,0,255|0,0,0,0"},
      });
}

// The same pseudo-random pixels and paths on both sides: a linear congruential generator whose
// top byte is taken, premultiplied pixels (every seventh transparent with stray colour bytes).
const char* const kSameInputs =
    "function next(s) { return (Math.imul(s, 1664525) + 1013904223) >>> 0; }"
    "function pixels(seed, n) { var s = seed >>> 0, out = new Uint8Array(n * 4);"
    "  for (var i = 0; i < n; i++) { s = next(s); var a = i % 7 == 0 ? 0 : s >>> 24;"
    "    for (var c = 0; c < 3; c++) { s = next(s); var b = s >>> 24; out[i * 4 + c] = a == 0 ? b : b % (a + 1); }"
    "    out[i * 4 + 3] = a; } return out; }"
    "function polyline(seed, n) { var s = seed >>> 0, out = [];"
    "  for (var i = 0; i < n; i++) { s = next(s); var x = (s >>> 8) / 16777216 * 40 - 4; s = next(s); var y = (s >>> 8) / 16777216 * 40 - 4;"
    "    out.push(i == 0 ? 0 : 1, x, y); } out.push(5); return out; }"
    "function fnv(bytes) { var h = 2166136261; for (var i = 0; i < bytes.length; i++) { h ^= bytes[i]; h = Math.imul(h, 16777619) >>> 0; } return h; }";

// Unsigned arithmetic wraps modulo 2^32, which is what Math.imul and >>> 0 give in the script. The
// two versions must change together; next(1) is 1015568748 in both.
std::uint32_t next(std::uint32_t s) { return s * 1664525u + 1013904223u; }
// Takes four generator steps for each pixel, one for alpha and three for colour, in the same order
// as the script's function. The step for alpha is taken even when the pixel is forced transparent,
// so both sequences stay aligned.
std::vector<std::uint8_t> pixels(std::uint32_t s, int n) {
  std::vector<std::uint8_t> out(static_cast<std::size_t>(n) * 4);
  for (int i = 0; i < n; ++i) {
    s = next(s);
    // Pixels 0, 7, 14 and so on are transparent; the others take the top byte of the state.
    const std::uint32_t a = i % 7 == 0 ? 0 : s >> 24;
    for (int c = 0; c < 3; ++c) {
      s = next(s);
      const std::uint32_t b = s >> 24;
      // The remainder by a + 1 keeps a colour byte within 0 to a, as premultiplied pixels require:
      // with a = 100, a byte of 250 becomes 250 % 101 = 48. With a = 0 the byte is stored
      // unreduced, which gives the stray colour under a clear pixel.
      out[static_cast<std::size_t>(i * 4 + c)] = static_cast<std::uint8_t>(a == 0 ? b : b % (a + 1));
    }
    out[static_cast<std::size_t>(i * 4 + 3)] = static_cast<std::uint8_t>(a);
  }
  return out;
}
// Builds a closed polygon in the path wire format: three doubles per vertex and one for the close,
// so 12 vertices make 37 doubles. An n of 0 would leave a lone close verb.
std::vector<double> polyline(std::uint32_t s, int n) {
  std::vector<double> out;
  for (int i = 0; i < n; ++i) {
    s = next(s);
    // The upper 24 bits divided by 2^24 give a fraction that a double holds exactly, so C++ and
    // the script get equal coordinates. The range runs from -4 to just under 36, which lets paths
    // cross every edge of the 32 x 32 bitmap. For seed 1 the first x is 3967065 / 16777216 x 40 -
    // 4, about 5.458.
    const double x = static_cast<double>(s >> 8) / 16777216 * 40 - 4;
    s = next(s);
    const double y = static_cast<double>(s >> 8) / 16777216 * 40 - 4;
    // The first vertex carries verb 0, a move, and the later ones verb 1, a line.
    out.insert(out.end(), {i == 0 ? 0.0 : 1.0, x, y});
  }
  out.push_back(5);
  return out;
}
// The 32-bit FNV-1a hash: xor the byte in first, then multiply, wrapping modulo 2^32. The script's
// fnv does the same with Math.imul, so a whole buffer can be compared as one number.
std::uint32_t fnv(const std::uint8_t* bytes, std::size_t n) {
  std::uint32_t h = 2166136261u;
  for (std::size_t i = 0; i < n; ++i) h = (h ^ bytes[i]) * 16777619u;
  return h;
}
// Hashes a span block and takes ownership of it. The hash covers the 4-byte count as well as the
// 20-byte records, so an empty list still hashes four bytes. The block must not be null, since the
// count is read without a check, and the hash has to be taken before the free.
std::uint32_t spanHash(std::uint8_t* block) {
  std::int32_t count = 0;
  std::memcpy(&count, block, 4);
  const std::uint32_t h = fnv(block, 4 + static_cast<std::size_t>(count) * 20);
  std::free(block);
  return h;
}

// Runs the same work natively and inside the module, and compares the hashes as text. Both sides
// must visit the cases in the same order: 19 modes x 2 flags x 2 formats give 76 composite hashes,
// then 8 seeds with two span lists each give 16 more.
TEST_F(BitmapExports, TheModuleComputesTheSameBytesAsTheNativeBuild) {
  // The script repeats this list by hand, so a mode added here has to be added there too.
  const int modes[] = {0, 1, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 20, 24, 25, 26};
  const auto source = pixels(1, 4096);
  const auto target = pixels(2, 4096);
  std::string expected;
  for (int mode : modes)
    for (int flags : {0, 1})
      for (int format : {0, 8194}) {
        // Compositing writes into the target, so each combination starts from a fresh copy. The
        // script does the same by setting both module buffers again inside its loop.
        auto t = target;
        // 64 x 64 pixels at a stride of 256 bytes fill the 16384 bytes the script allocates. No
        // rectangles and no mask means the whole bitmap is composited.
        media::bitmapComposite(t.data(), source.data(), 64, 64, 256, mode, format, flags, nullptr, 0, nullptr);
        expected += std::to_string(fnv(t.data(), t.size())) + ",";
      }
  // The polygons have random vertices and so may cross themselves; seed & 1 switches that coverage
  // argument between 0 and 1 from one seed to the next.
  for (std::uint32_t seed = 1; seed <= 8; ++seed) {
    const auto path = polyline(seed, 12);
    const auto count = static_cast<std::int32_t>(path.size());
    expected += std::to_string(spanHash(media::bitmapCoverage(path.data(), count, 32, 32, 0.25, seed & 1, 1))) + ",";
    expected += std::to_string(spanHash(media::bitmapThinStroke(path.data(), count, 32, 32, 0.75, 0.25))) + ",";
  }

  auto realm = start("render", 1, realmHelpers() + kHelpers + kSameInputs);
  // The same program in script form. The pixel buffers are allocated once and refilled, while each
  // path is allocated and freed per seed. blockHash mirrors spanHash, count included, and releases
  // the block through the module's own allocator.
  const std::string script =
      "var src = pixels(1, 4096), dst = pixels(2, 4096), ps = m._malloc(16384), pd = m._malloc(16384), out = '';"
      "for (var mode of [0, 1, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 20, 24, 25, 26])"
      "  for (var flags of [0, 1]) for (var format of [0, 8194]) {"
      "    new Uint8Array(mem(), ps, 16384).set(src); new Uint8Array(mem(), pd, 16384).set(dst);"
      "    m._tarvo_bitmap_composite(pd, ps, 64, 64, 256, mode, format, flags, 0, 0, 0);"
      "    out += fnv(new Uint8Array(mem(), pd, 16384)) + ','; }"
      "function blockHash(block) { var n = i32(block, 1)[0]; var h = fnv(new Uint8Array(mem(), block, 4 + 20 * n)); m._free(block); return h; }"
      "for (var seed = 1; seed <= 8; seed++) { var p = polyline(seed, 12), at = put(Float64Array, p);"
      "  out += blockHash(m._tarvo_bitmap_coverage(at, p.length, 32, 32, 0.25, seed & 1, 1)) + ',';"
      "  out += blockHash(m._tarvo_bitmap_thin_stroke(at, p.length, 32, 32, 0.75, 0.25)) + ','; m._free(at); }"
      "out";
  // Both strings end with a comma after the last hash. On a mismatch, the position of the first
  // differing number tells the case: entry 5, counting from 0, is the second mode with flags 0 and
  // format 8194.
  EXPECT_EQ(evaluate(realm, script), expected);
}

}  // namespace
}  // namespace tarvo::render::testing
