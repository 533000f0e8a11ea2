// The wasm32 build, translated ahead of time, as realm scripts use it through `aot`.
#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "aot/host/module_hash.h"
#include "aot/host/module_registry.h"
#include "modules/testing/realm_module_fixture.h"

namespace tarvo::modules::testing {
namespace {

// Rows live below 65536 and from 131072 on: 65536 to 66559 hold the module's table.
constexpr char kHelpers[] =
    "var aot = __native.aot;"
    "function pixelsIn(memory) { return aot.instantiate(aot.module('pixels'), { env: { memory: memory } }); }"
    "var memory = aot.memoryNew(8); var px = pixelsIn(memory);"
    "function bytes() { return new Uint8Array(aot.memoryBuffer(memory)); }"
    "function put(at, list) { bytes().set(list, at); }"
    "function get(at, n) { return Array.from(bytes().subarray(at, at + n)).join(); }"
    "function words(at, n) { return Array.from(new Uint32Array(aot.memoryBuffer(memory), at, n)).join(); }"
    "function pixels(n, p) { var out = []; for (var i = 0; i < n; i++) out.push.apply(out, p); return out; }";

using PixelsModule = RealmModuleTest;

// Ties the translated module to the wasm file on disk by hash, then checks the file's sections and
// what scripts see of its imports and exports.
TEST_F(PixelsModule, DescribesItselfAsItsWasmFileDoes) {
  const tarvo_aot::AotModuleDescriptor* module = tarvo_aot::findModuleByName("pixels");
  ASSERT_NE(module, nullptr);
  std::ifstream file(TARVO_BUILD_DIR "/share/tarvo/modules/pixels.wasm", std::ios::binary);
  const std::vector<unsigned char> bytes{std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()};
  // A file that could not be opened reads as no bytes; stopping here tells that apart from a hash
  // mismatch.
  ASSERT_FALSE(bytes.empty());
  EXPECT_EQ(std::string(module->hash), tarvo_aot::sha256ModuleHash(bytes.data(), bytes.size()));

  // As wasm-objdump lists the file: the scripts' memory of at least two pages is the only
  // import, and the reciprocal table (1024 bytes at 65536) is the only data.
  std::ifstream listing(PIXELS_WASM_SECTIONS);
  // The listing is matched as text, counts included, so a second import or data segment, or a
  // fourth export, fails the test just as a moved table does.
  const std::string sections{std::istreambuf_iterator<char>(listing), std::istreambuf_iterator<char>()};
  for (const char* line : {"Import[1]:\n - memory[0] pages: initial=2 <- env.memory\n",
                           "Data[1]:\n - segment[0] <.rodata> memory=0 size=1024 - init i32=65536\n", "Export[3]:\n"}) {
    EXPECT_NE(sections.find(line), std::string::npos) << line;
  }

  auto realm = start("pixels", 1, kHelpers);
  expectAll(
      realm,
      {
          {"imports", "aot.imports(aot.module('pixels'))", R"([{"module":"env","name":"memory","kind":"memory"}])"},
          {"exports", "aot.exports(aot.module('pixels'))",
           R"([{"name":"a","kind":"function"},{"name":"b","kind":"function"},{"name":"c","kind":"function"}])"},
          {"instance members", "Object.keys(px).join()", "a,b,c"},
      });
}

// The entries are rounded up: 65536 / 3 gives 21846 and 65536 / 255 gives 258. The table's 256
// words end at 66560, so the words at 65532 and 66560 are its direct neighbours and must still be
// zero.
TEST_F(PixelsModule, InstantiationPlacesTheReciprocalTableInTheScriptsMemory) {
  auto realm = start("pixels", 1, kHelpers);
  expectAll(realm, {
                       {"first entries", "words(65536, 4)", "65536,65536,32768,21846"},
                       {"last entry", "words(65536 + 4 * 255, 1)", "258"},
                       {"nothing before it", "words(65532, 1)", "0"},
                       {"nothing after it", "words(66560, 1)", "0"},
                       {"two pages are enough", "typeof pixelsIn(aot.memoryNew(2)).a", "function"},
                   });
}

// The table begins at byte 65536, exactly where a one-page memory ends, so placing it needs a
// second page. The last case shows that a trap does not spoil the realm for later instances.
TEST_F(PixelsModule, AMemoryTooSmallForTheTableTrapsWhileInstantiating) {
  auto realm = start("pixels", 1, kHelpers);
  // Compared in full, so a change to the runtime's wording of this trap has to be made here too.
  const std::string trap =
      "Error: wasm trap: Out-of-bounds access in linear memory or a table, or call stack exhausted";
  expectAll(realm, {
                       {"one page", "try { pixelsIn(aot.memoryNew(1)); 'instantiated' } catch (e) { String(e) }", trap},
                       {"no pages", "try { pixelsIn(aot.memoryNew(0)); 'instantiated' } catch (e) { String(e) }", trap},
                       {"the realm instantiates again afterwards",
                        "var again = pixelsIn(aot.memoryNew(2)); typeof again.c", "function"},
                   });
}

TEST_F(PixelsModule, RowOperationsFromScripts) {
  // The cases run against one memory, and most write their own input first. The equal-rows case
  // compares the row left at 0 with itself.
  auto realm = start("pixels", 1, kHelpers);
  // Ten pixels take 40 bytes, so the rows at 0 and 64 and the spans at 128 stay apart. Results
  // before a colon are return values: 4 is the number of span values written, and 0 or 1 tells
  // whether the premultiplied row was opaque. In the row of seven, byte 24 starts the last pixel,
  // which is handled singly after the group of four.
  expectAll(realm,
            {
                {"spans of pixels 3, 4 and 9",
                 "put(0, pixels(10, [1, 2, 3, 4])); put(64, pixels(10, [1, 2, 3, 4]));"
                 "[3, 4, 9].forEach(i => bytes()[64 + 4 * i] = 99); px.a(0, 64, 10, 128) + ':' + words(128, 4)",
                 "4:3,4,9,9"},
                {"equal rows", "px.a(0, 0, 10, 128)", "0"},
                {"mode 0", "put(0, [64, 32, 16, 128]); px.b(0, 0, 1, 0); get(0, 4)", "32,64,128,128"},
                {"mode 1 clears a transparent pixel", "put(0, [9, 9, 9, 0]); px.b(0, 4, 1, 1); get(4, 4)", "0,0,0,0"},
                {"premultiply rounds", "put(0, [255, 255, 255, 128]); px.c(0, 16, 1) + ':' + get(16, 4)",
                 "0:128,128,128,128"},
                {"all opaque", "put(0, pixels(7, [5, 6, 7, 255])); px.c(0, 0, 7) + ':' + get(24, 4)", "1:5,6,7,255"},
                {"an empty row is opaque", "px.c(0, 0, 0)", "1"},
            });
}

// Every colour value with every alpha, unpremultiplied by the module in one call and
// checked against the exact rounding.
TEST_F(PixelsModule, UnpremultiplyIsExactForEveryValueAndAlpha) {
  // The 65536 pixels take 262144 bytes from 131072, which is past the reciprocal table and ends at
  // 393216, inside the eight pages (524288 bytes) of the helpers' memory.
  auto realm = start("pixels", 1, kHelpers);
  // The conversion is in place, so the input is copied with slice first. Mode 1 keeps the channel
  // order and clears transparent pixels, hence the expected 0 for alpha 0. Only the colour bytes
  // are compared, and the search ends once three or more mismatches are collected, each written as
  // colour/alpha and the value found; an exact run yields the word the test expects.
  EXPECT_EQ(evaluate(realm,
                     "var at = 131072, row = bytes();"
                     "for (var a = 0; a < 256; a++) for (var x = 0; x < 256; x++) {"
                     "  var p = at + 4 * (a * 256 + x); row[p] = x; row[p + 1] = 255 - x; row[p + 2] = x ^ 90;"
                     "  row[p + 3] = a; }"
                     "var before = row.slice(at, at + 4 * 65536);"
                     "px.b(at, at, 65536, 1); row = bytes();"
                     "var wrong = [];"
                     "for (var i = 0; i < 65536 && wrong.length < 3; i++) {"
                     "  var a = before[4 * i + 3];"
                     "  for (var c = 0; c < 3; c++) {"
                     "    var x = before[4 * i + c];"
                     "    var want = a === 0 ? 0 : a === 255 ? x : Math.min(255, Math.floor((x * 255 + (a >> 1)) / a));"
                     "    if (row[at + 4 * i + c] !== want) wrong.push(x + '/' + a + ' -> ' + row[at + 4 * i + c]);"
                     "  }"
                     "}"
                     "wrong.length ? wrong.join('; ') : 'exact'"),
            "exact");
}

}  // namespace
}  // namespace tarvo::modules::testing
