// What the drawing-binding tests share: the module's script object as K with memory helpers,
// and running drawing scripts (drawing_scripts.js and its kind) on ours and on Skia's CanvasKit
// in node, comparing their pixels.
#pragma once

#include <gtest/gtest.h>
#include <png.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "modules/testing/realm_module_fixture.h"
#include "walk_box_realm_support.h"

namespace tarvo::render::testing {

inline std::string fileText(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// Bytes as lower-case hexadecimal digits, two per byte (how tests hand files to scripts).
inline std::string hexOf(const std::string& bytes) {
  static const char* digits = "0123456789abcdef";
  std::string hex;
  hex.reserve(bytes.size() * 2);
  for (unsigned char byte : bytes) {
    hex.push_back(digits[byte >> 4]);
    hex.push_back(digits[byte & 15]);
  }
  return hex;
}

// The module's script object as K, with env.f32/u8/i32/u32 (copies into module memory), give
// (memory the module takes over), put/get (typed access) over module memory, surface(w, h)
// (a surface over script memory: [surface, canvas, pixels address]), info(w, h, alpha type) and
// err(f) (the name of the error f throws).
inline std::string drawingHelpers() {
  return walkBoxHelpers("{}") +
         "var K = r.api;"
         "function copyIn(Kind, v) { var at = m._malloc(Kind.BYTES_PER_ELEMENT * v.length);"
         "  new Kind(mem(), at, v.length).set(v); return at; }"
         "var env = {"
         "  f32: function (v) { return copyIn(Float32Array, v); }, u8: function (v) { return copyIn(Uint8Array, v); },"
         "  i32: function (v) { return copyIn(Int32Array, v); }, u32: function (v) { return copyIn(Uint32Array, v); },"
         "  give: function (v) { return copyIn(Uint8Array, v); },"
         "  kinds: { f32: Float32Array, u32: Uint32Array, u16: Uint16Array, u8: Uint8Array },"
         "  put: function (kind, at, v) { new this.kinds[kind](mem(), at, v.length).set(v); },"
         "  get: function (kind, at, n) { return Array.from(new this.kinds[kind](mem(), at, n)); } };"
         "function info(w, h, alpha) { return { width: w, height: h, colorType: K.ColorType.RGBA_8888,"
         "  alphaType: alpha || K.AlphaType.Unpremul, colorSpace: K.ColorSpace._MakeSRGB() }; }"
         "function surface(w, h) { var px = m._malloc(w * h * 4); new Uint8Array(mem(), px, w * h * 4).fill(0);"
         "  var s = K.Surface._makeRasterDirect(info(w, h), px, w * 4); return [s, s && s._getCanvas(), px]; }"
         "function memPixel(px, w, x, y) { return Array.from(new Uint8Array(mem(), px + 4 * (y * w + x), 4)).join(' '); }"
         "function err(f) { try { f(); return 'no error'; } catch (e) { return e.constructor.name; } }";
}

constexpr const char* kDrawingFontPath = "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf";

// env.font (or env[name]): the bytes of DejaVu Sans (or another font file), as CanvasKit's
// script runner gives them.
inline std::string fontHelper(const char* path = kDrawingFontPath, const char* name = "font") {
  const std::string hex = hexOf(fileText(path));
  return std::string("env.") + name +
         " = (function (h) {"
         " var b = new Uint8Array(h.length / 2);"
         "  for (var i = 0; i < b.length; i++) b[i] = parseInt(h.substr(2 * i, 2), 16); return b; })('" +
         hex + "');";
}

// Ours, CanvasKit's and the differing pixels (red) side by side, for looking at.
inline void writeSideBySide(const std::string& path, int width, int height, const std::string& ours,
                            const std::string& reference) {
  const int wide = width * 3;
  std::vector<unsigned char> rgba(std::size_t(wide) * height * 4, 255);
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < width; ++x) {
      const std::size_t at = (std::size_t(y) * width + x) * 4;
      bool off = false;
      for (int k = 0; k < 4; ++k) {
        const int a = static_cast<unsigned char>(ours[at + k]), b = static_cast<unsigned char>(reference[at + k]);
        rgba[(std::size_t(y) * wide + x) * 4 + k] = static_cast<unsigned char>(a);
        rgba[(std::size_t(y) * wide + width + x) * 4 + k] = static_cast<unsigned char>(b);
        off = off || std::abs(a - b) > 8;
      }
      unsigned char* d = &rgba[(std::size_t(y) * wide + 2 * width + x) * 4];
      if (off) d[1] = d[2] = 0;
    }
  }
  png_image image{};
  image.version = PNG_IMAGE_VERSION;
  image.width = static_cast<png_uint_32>(wide);
  image.height = static_cast<png_uint_32>(height);
  image.format = PNG_FORMAT_RGBA;
  png_image_write_to_file(&image, path.c_str(), 0, rgba.data(), 0, nullptr);
}

// Appended to a script that sets `expected` = {name: [kind, ...]}: answers the names missing or
// of another kind, comma-separated. Kinds: ['class', 'methods', 'static functions'],
// ['enum', 'Name:value ...'], ['function'], ['constant', value], ['record', 'field ...'].
inline const std::string namesCheck =
    "var wrong = [];"
    "Object.keys(expected).forEach(function (name) {"
    "  var e = expected[name], got = K[name];"
    "  if (e[0] === 'class') {"
    "    if (typeof got !== 'function') { wrong.push(name); return; }"
    "    e[1].split(' ').filter(Boolean).forEach(function (m) {"
    "      if (typeof got.prototype[m] !== 'function') wrong.push(name + '.' + m); });"
    "    (e[2] || '').split(' ').filter(Boolean).forEach(function (m) {"
    "      if (typeof got[m] !== 'function') wrong.push(name + '.' + m); });"
    "  } else if (e[0] === 'enum') {"
    "    if (typeof got !== 'object') { wrong.push(name); return; }"
    "    var have = Object.keys(got).map(function (k) { return k + ':' + got[k].value; }).join(' ');"
    "    if (have !== e[1]) wrong.push(name + ' = ' + have);"
    "  } else if (e[0] === 'function') { if (typeof got !== 'function') wrong.push(name);"
    "  } else if (e[0] === 'record') {"
    "    var fields = got && Array.isArray(got.fields) ? got.fields.join(' ') : String(got);"
    "    if (fields !== e[1]) wrong.push(name + ' = ' + fields);"
    "  } else if (got !== e[1]) wrong.push(name + ' = ' + got);"
    "});"
    "wrong.join(', ')";

class DrawingScriptTest : public tarvo::modules::testing::RealmModuleTest {
 protected:
  // Runs every script of the object the file defines on ours and on CanvasKit: per script,
  // the share of pixels off by more than 8 levels in some channel stays within the script's
  // allowance; side-by-side pictures go to the build folder.
  // extraHelpers runs on ours before the scripts (what CanvasKit's runner sets up itself).
  void expectScriptsMatchLibrary(const std::string& file, const std::string& object, std::size_t atLeast,
                                 const std::string& extraHelpers = "") {
    const std::string scriptsPath = std::string(TARVO_TEST_SOURCE_DIR) + "/" + file;
    const std::string scripts = fileText(scriptsPath);
    ASSERT_FALSE(scripts.empty()) << scriptsPath;
    auto realm = start("render", 1, drawingHelpers() + extraHelpers + scripts);
    const std::string names = evaluate(realm, "Object.keys(" + object + ").join(' ')");
    std::vector<std::string> list;
    for (std::size_t at = 0; at < names.size();) {
      const std::size_t end = names.find(' ', at);
      list.push_back(names.substr(at, end == std::string::npos ? std::string::npos : end - at));
      at = end == std::string::npos ? names.size() : end + 1;
    }
    ASSERT_GE(list.size(), atLeast) << names;
    for (const std::string& name : list) {
      const std::string out = std::string(TARVO_BUILD_DIR) + "/drawing_" + name + ".canvaskit.rgba";
      const std::string command = std::string("TARVO_THIRD_PARTY='") + TARVO_THIRD_PARTY + "' node '" +
                                  TARVO_TEST_SOURCE_DIR + "/drawing_scripts_canvaskit.js' " + name + " '" + out +
                                  "' '" + scriptsPath + "'";
      ASSERT_EQ(std::system(command.c_str()), 0) << command;
      const std::string reference = fileText(out);
      const std::string hex = hexOf(reference);
      const std::string compare =
          "(function () { var e = " + object + "['" + name +
          "'], w = e[0], h = e[1];"
          "  var sc = surface(w, h); e[3](K, sc[1], env);"
          "  var out = m._malloc(w * h * 4); if (!sc[1]._readPixels(info(w, h), out, w * 4, 0, 0)) return 'no pixels';"
          "  var ours = new Uint8Array(mem(), out, w * h * 4), ref = '" +
          hex +
          "', off = 0, worst = 0;"
          "  globalThis.lastPixels = Array.from(ours, function (v) { return (v < 16 ? '0' : '') + v.toString(16); }).join('');"
          "  for (var i = 0; i < w * h; i++) { var bad = false;"
          "    for (var k = 0; k < 4; k++) { var d = Math.abs(ours[4 * i + k] - parseInt(ref.substr(8 * i + 2 * k, 2), 16));"
          "      if (d > worst) worst = d; if (d > 8) bad = true; }"
          "    if (bad) off++; }"
          "  sc[0].delete(); return (100 * off / (w * h)).toFixed(3) + ' ' + worst + ' ' + e[2]; })()";
      const std::string answer = evaluate(realm, compare);
      double offPercent = 100, allowed = 0;
      int worst = 0;
      ASSERT_EQ(std::sscanf(answer.c_str(), "%lf %d %lf", &offPercent, &worst, &allowed), 3) << name << ": " << answer;
      std::fprintf(stderr, "[drawing] %s: %.3f%% of pixels off by more than 8 levels (worst %d, allowed %.2f%%)\n",
                   name.c_str(), offPercent, worst, allowed);
      EXPECT_LE(offPercent, allowed) << name;
      const std::string oursHex = evaluate(realm, "lastPixels");
      std::string ours(oursHex.size() / 2, '\0');
      for (std::size_t i = 0; i < ours.size(); ++i) ours[i] = char(std::stoi(oursHex.substr(2 * i, 2), nullptr, 16));
      std::ofstream(std::string(TARVO_BUILD_DIR) + "/drawing_" + name + ".ours.rgba", std::ios::binary) << ours;
      const int width = std::stoi(evaluate(realm, object + "['" + name + "'][0]"));
      if (ours.size() == reference.size() && width > 0)
        writeSideBySide(std::string(TARVO_BUILD_DIR) + "/drawing_" + name + ".png", width,
                        int(ours.size() / 4 / std::size_t(width)), ours, reference);
    }
    EXPECT_EQ(evaluate(realm, "JSON.stringify(stderrText) + aborts"), "\"\"0");
  }
};

}  // namespace tarvo::render::testing
