// Lottie animations from a realm script through the wasm32 build, with the native player behind
// its gfx_lottie_* imports: the animation makers, timing, size, version and seeking, frames
// drawn into a script canvas against the player's goldens, and bad input.
#include <gtest/gtest.h>
#include <png.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "modules/render/tests/render_realm_support.h"
#include "modules/testing/realm_module_fixture.h"

namespace tarvo::render::testing {
namespace {

using LottieScripts = tarvo::modules::testing::RealmModuleTest;

std::string readFile(const std::string& name) {
  std::ifstream in(std::string(TARVO_LOTTIE_FILES) + "/" + name, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// A script string literal of any text.
std::string literal(const std::string& text) {
  std::string out = "\"";
  for (char c : text) {
    if (c == '\\' || c == '"') out += '\\';
    if (c == '\n') {
      out += "\\n";
      continue;
    }
    out += c;
  }
  return out + "\"";
}

std::vector<uint8_t> goldenPixels(const std::string& name, int width, int height) {
  png_image image{};
  image.version = PNG_IMAGE_VERSION;
  const std::string path = std::string(TARVO_LOTTIE_GOLDENS) + "/" + name + ".png";
  if (!png_image_begin_read_from_file(&image, path.c_str())) return {};
  image.format = PNG_FORMAT_RGBA;
  std::vector<uint8_t> pixels(PNG_IMAGE_SIZE(image));
  if (!png_image_finish_read(&image, nullptr, pixels.data(), 0, nullptr)) return {};
  if (int(image.width) != width || int(image.height) != height) return {};
  return pixels;
}

std::string helpers() {
  return realmHelpers() +
         "var r = load('render'), m = r.instance, K = r.api;"
         "function mem() { return aot.memoryBuffer(m.memory); }"
         "function put(Type, values) { var at = m._malloc(Math.max(1, values.length * Type.BYTES_PER_ELEMENT));"
         "  new Type(mem(), at, values.length).set(values); return at; }"
         "function f32(at, n) { return Array.from(new Float32Array(mem(), at, n)); }"
         "function surface(w, h) { var px = m._malloc(w * h * 4);"
         "  var s = K.Surface._makeRasterDirect({ width: w, height: h, colorType: K.ColorType.RGBA_8888,"
         "    alphaType: K.AlphaType.Unpremul, colorSpace: K.ColorSpace._MakeSRGB() }, px, w * 4);"
         "  var c = s._getCanvas(); c._clear(put(Float32Array, [1, 1, 1, 1])); return [s, c, px]; }"
         "function err(f) { try { f(); return 'no error'; } catch (e) { return e.constructor.name; } }"
         "var square = " + literal(readFile("moving_square.json")) + ", ring = " + literal(readFile("fading_ring.json")) +
         ", bars = " + literal(readFile("spinning_bars.json")) + ";"
         // The Lottie table's address: its first two words are what an install checks.
         "function installLottie() { return m._tarvo_skottie_install(put(Uint32Array, [1, 3, 0, 0, 0, 0, 0, 0, 0, 0, 0])); }";
}

// Timing, size and version through both classes; seeking a managed animation reports its
// damaged bounds; nothing is made before the Lottie table is installed.
TEST_F(LottieScripts, AnimationsAnswerTimingSizeVersionAndSeek) {
  auto realm = start("render", 1, helpers());
  expectAll(realm, {
      {"no table, no animation", "[K.MakeAnimation(square), K._MakeManagedAnimation(square, 0, 0, 0, 0, '', null, null)].join()",
       ","},
      {"the table installs", "installLottie()", "1"},
      {"timing, size and version of each file",
       "[square, ring, bars].map(function (json) { var a = K.MakeAnimation(json), out = m._malloc(8); a._size(out);"
       "  return [a.duration(), a.fps(), f32(out, 2).join('x'), a.version()].join(' '); }).join('|')",
       "1 30 64x64 5.7.4|2 24 80x60 5.5.2|1 60 48x48 5.9.0"},
      {"a managed animation is its own class and answers the same",
       "var ma = K._MakeManagedAnimation(ring, 0, 0, 0, 0, '', null, null);"
       "[ma instanceof K.ManagedAnimation, ma instanceof K.Animation, ma.duration(), ma.version()].join()",
       "true,false,2,5.5.2"},
      {"a managed seek writes the damaged bounds: the whole animation, then nothing for the same frame",
       "var rect = put(Float32Array, [9, 9, 9, 9]); ma._seek(0.5, rect); var first = f32(rect, 4).join(' ');"
       "ma._seekFrame(24, rect); [first, f32(rect, 4).join(' ')].join('|')",
       "0 0 80 60|0 0 0 0"},
      {"nothing fatal was reported", "JSON.stringify(stderrText) + aborts", "\"\"0"},
  });
}

// Frames drawn into a script canvas over script memory match the player's goldens: the square
// halfway (seek by time), the ring at its end fitted into a larger rectangle (seek by frame past
// the end), the bars a quarter turn on scaled up twice.
TEST_F(LottieScripts, FramesDrawnIntoAScriptCanvasMatchTheGoldens) {
  auto realm = start("render", 1, helpers() + "installLottie();");
  const struct {
    const char* document;
    const char* seek;
    int width, height;
    const char* rect;
    const char* golden;
  } cases[] = {
      {"square", "a.seek(0.5)", 64, 64, "[0, 0, 64, 64]", "lottie_moving_square_half"},
      {"ring", "a.seekFrame(1000)", 120, 120, "[10, 10, 110, 110]", "lottie_fading_ring_end"},
      {"bars", "a.seek(0.5)", 96, 96, "[0, 0, 96, 96]", "lottie_spinning_bars_half"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.golden);
    const std::string script = std::string("var a = K.MakeAnimation(") + c.document + "), sc = surface(" +
                               std::to_string(c.width) + ", " + std::to_string(c.height) + "); " + c.seek +
                               "; a._render(sc[1], put(Float32Array, " + c.rect + "));"
                               "Array.from(new Uint8Array(mem(), sc[2], " +
                               std::to_string(c.width * c.height * 4) + ")).join(',')";
    const std::string text = evaluate(realm, script);
    std::vector<uint8_t> ours;
    std::stringstream in(text);
    for (std::string item; std::getline(in, item, ',');) ours.push_back(uint8_t(std::atoi(item.c_str())));
    const std::vector<uint8_t> golden = goldenPixels(c.golden, c.width, c.height);
    ASSERT_EQ(golden.size(), size_t(c.width) * c.height * 4);
    ASSERT_EQ(ours.size(), golden.size()) << text.substr(0, 200);
    int off = 0;
    for (size_t i = 0; i < ours.size(); ++i) off += std::abs(int(ours[i]) - int(golden[i])) > 2;
    EXPECT_EQ(off, 0);
  }
}

// Bad documents give null, a render without a rectangle throws, and the module keeps working.
TEST_F(LottieScripts, BadInputGivesNullOrThrows) {
  const std::string good = readFile("moving_square.json");
  std::string thai = good;
  thai.replace(thai.find("\"layers\":["), 10,
               "\"layers\":[{\"ty\":5,\"nm\":\"T\",\"t\":{\"d\":{\"k\":[{\"s\":{\"t\":\"\\u0E01\",\"s\":9}}]}}},");
  auto realm = start("render", 1, helpers() + "installLottie(); var thai = " + literal(thai) + ";");
  expectAll(realm, {
      {"truncated, malformed, empty, not an object, no frames, deep nesting, Thai text without text data",
       "[square.slice(0, square.length / 2), square.slice(0, 40) + '}}' + square.slice(40), '', '[1,2,3]',"
       " '{\"v\":\"5\",\"fr\":30,\"ip\":5,\"op\":5,\"w\":10,\"h\":10,\"layers\":[]}', '['.repeat(200000), thai]"
       ".map(function (json) { return K.MakeAnimation(json); }).join()",
       ",,,,,,"},
      {"a managed build with asset arrays outside memory gives null",
       "K._MakeManagedAnimation(square, 1, 0xfffffff0, 0xfffffff0, 0xfffffff0, '', null, null)", "null"},
      {"a render without a rectangle or on a canvas that is gone throws",
       "var a = K.MakeAnimation(square), sc = surface(8, 8);"
       "var r1 = err(function () { a._render(sc[1], 0); }); sc[0].delete();"
       "[r1, err(function () { a._render(sc[1], put(Float32Array, [0, 0, 8, 8])); })].join()",
       "TypeError,Error"},
      {"afterwards an animation still builds", "K.MakeAnimation(bars).fps()", "60"},
  });
}

}  // namespace
}  // namespace tarvo::render::testing
