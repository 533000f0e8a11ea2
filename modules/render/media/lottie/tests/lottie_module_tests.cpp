// Lottie animations from a realm script through the wasm32 build, with the native player behind
// its gfx_lottie_* imports: the animation makers, timing, size, version, markers and seeking,
// properties by key, what the player cannot do, the demand functions, frames drawn into a
// script canvas against the player's goldens, and bad input.
#include <gtest/gtest.h>
#include <png.h>

#include <cstdlib>
#include <fstream>
#include <future>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "gfx_provider.h"
#include "media/data/text_data.h"
#include "modules/render/tests/render_realm_support.h"
#include "modules/testing/realm_module_fixture.h"

namespace tarvo::render::testing {
namespace {

class LottieScripts : public tarvo::modules::testing::RealmModuleTest {
 protected:
  // The animations the realm's module instances hold natively, read on the realm's thread.
  std::string animationsHeld(const std::shared_ptr<tarvo::realm::Realm>& realm) {
    // Shared with the task below, because the wait may give up before the task runs; the promise
    // must then still exist when the task sets it.
    auto answer = std::make_shared<std::promise<size_t>>();
    auto result = answer->get_future();
    tarvo::realm::performOnRealm(
        realm, [realm, answer] { answer->set_value(raster::nativeObjectCensus(realm->context->get()).animations); });
    // Runs the main loop while waiting, for at most 30 seconds. The zero wait asks whether the
    // answer is there without blocking.
    tarvo::dispatch::runMainUntil([&] { return result.wait_for(std::chrono::seconds(0)) == std::future_status::ready; },
                                  std::chrono::seconds(30));
    // The second look keeps get from blocking when the wait gave up. A timeout comes back as
    // words, so the comparison in the test fails with a readable value.
    return result.wait_for(std::chrono::seconds(0)) == std::future_status::ready ? std::to_string(result.get())
                                                                                 : "timed out";
  }
};

// A file that cannot be opened gives an empty string, not an error here; the tests would then see
// it as an empty document. Binary mode keeps the bytes unchanged.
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

// Returns tight rows of 8-bit RGBA, or an empty vector when the file cannot be read or its size is
// not width by height. The caller checks the length before comparing.
std::vector<uint8_t> goldenPixels(const std::string& name, int width, int height) {
  png_image image{};
  image.version = PNG_IMAGE_VERSION;
  const std::string path = std::string(TARVO_LOTTIE_GOLDENS) + "/" + name + ".png";
  if (!png_image_begin_read_from_file(&image, path.c_str())) return {};
  // Set after the header is read and before the buffer is sized, because PNG_IMAGE_SIZE works from
  // the format as well as the width and height.
  image.format = PNG_FORMAT_RGBA;
  std::vector<uint8_t> pixels(PNG_IMAGE_SIZE(image));
  // A row stride of 0 asks for rows packed without gaps, which matches the script surfaces with
  // their stride of width times 4.
  if (!png_image_finish_read(&image, nullptr, pixels.data(), 0, nullptr)) return {};
  if (int(image.width) != width || int(image.height) != height) return {};
  return pixels;
}

std::string helpers() {
  // The fragments carry no line breaks, so each script statement needs its own semicolon and a
  // script line comment would swallow what follows. mem asks for the buffer anew on each use,
  // because memory growth detaches an ArrayBuffer taken earlier. put asks malloc for at least one
  // byte and does not free it. surface fills its pixels with white and returns the surface, its
  // canvas and the pixel address, in that order; pixel reads through that third element.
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
         "function pixel(sc, w, x, y) { return Array.from(new Uint8Array(mem(), sc[2] + (y * w + x) * 4, 4)).join(' '); }"
         "function err(f) { try { f(); return 'no error'; } catch (e) { return e.constructor.name; } }"
         "var square = " +
         literal(readFile("moving_square.json")) + ", ring = " + literal(readFile("fading_ring.json")) +
         ", bars = " + literal(readFile("spinning_bars.json")) +
         ";"
         // The player's entry table, installed as a loader installs a side module's.
         "function installLottie() { return m._tarvo_skottie_install(m.tarvo_skottie_abi()); }";
}

// Timing, size and version through both classes; seeking a managed animation reports its
// damaged bounds; nothing is made before the Lottie table is installed.
TEST_F(LottieScripts, AnimationsAnswerTimingSizeVersionAndSeek) {
  // The helpers define installLottie but do not call it, so the first row sees the module without
  // a table.
  auto realm = start("render", 1, helpers());
  // The rows depend on their order: ma is made in one and sought in the next. Two joined nulls
  // give a lone comma. The ring has 2 seconds at 24 frames, 48 in all, so seeking to 0.5 and then
  // to frame 24 lands on the same frame and the second damage is empty. Rectangles start as nines,
  // so zeros in them were written. The table is 13 words, two of header and eleven entries, so
  // words[2] is the build entry and words[5] the seek entry.
  expectAll(
      realm,
      {
          {"no table, no animation",
           "[K.MakeAnimation(square), K._MakeManagedAnimation(square, 0, 0, 0, 0, '', null, null)].join()", ","},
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
          {"the table's seek entry on a plain animation given a rectangle writes four zeros",
           "var words = new Uint32Array(mem(), m.tarvo_skottie_abi(), 13), entryAt = function (i) {"
           "  return aot.tableGet(m.__indirect_function_table, words[i]); };"
           "var doc = put(Uint8Array, Array.from(ring, function (c) { return c.charCodeAt(0); }));"
           "var obj = entryAt(2)(doc, ring.length, 0, 0, 0, 0, 0, 0, 0, 0, 0), plainRect = put(Float32Array, [9, 9, 9, 9]);"
           "entryAt(5)(obj, 0, 0.5, 0, plainRect); var plain = f32(plainRect, 4).join(' '); entryAt(3)(obj, 0);"
           "[obj !== 0, plain].join()",
           "true,0 0 0 0"},
          {"the table's header and eleven entries, each a function of the module's table",
           "var words = Array.from(new Uint32Array(mem(), m.tarvo_skottie_abi(), 13));"
           "[words.slice(0, 2).join(' '), words.slice(2).filter(function (i) {"
           "  return i !== 0 && typeof aot.tableGet(m.__indirect_function_table, i) === 'function'; }).length].join()",
           "1 3,11"},
          {"a second install is refused, whatever table it names", "m._tarvo_skottie_install(m.tarvo_skottie_abi())",
           "0"},
          {"nothing fatal was reported", "JSON.stringify(stderrText) + aborts", "\"\"0"},
      });
}

// Each class's delete frees the native player behind it, and only that one.
TEST_F(LottieScripts, DeleteFreesTheNativeAnimation) {
  auto realm = start("render", 1, helpers() + "installLottie();");
  EXPECT_EQ(animationsHeld(realm), "0");
  EXPECT_EQ(evaluate(realm,
                     "var a = K.MakeAnimation(square), b = K.MakeAnimation(ring),"
                     " ma = K._MakeManagedAnimation(bars, 0, 0, 0, 0, '', null, null); [a, b, ma].every(Boolean)"),
            "true");
  EXPECT_EQ(animationsHeld(realm), "3");
  EXPECT_EQ(evaluate(realm, "a.delete(); [a.isDeleted(), b.duration()].join()"), "true,2");
  EXPECT_EQ(animationsHeld(realm), "2") << "the other animation is kept";
  // The managed animation goes through the other class's delete, and the count of 0 below shows
  // that both classes release.
  EXPECT_EQ(evaluate(realm, "ma.delete(); b.delete(); 'deleted'"), "deleted");
  EXPECT_EQ(animationsHeld(realm), "0");
  EXPECT_EQ(evaluate(realm, "JSON.stringify(stderrText) + aborts"), "\"\"0");
}

// A table the install accepts (it looks only at the header) but that has no entries, or whose
// entries run past the end of memory, makes nothing and is never called: the makers give null,
// text questions need nothing, GIF questions cannot be answered, and the module keeps running.
TEST_F(LottieScripts, ATableWithoutEntriesMakesNothing) {
  const struct {
    const char* name;
    // A script expression that gives the table's address. The header words 1 and 3 are those the
    // module's own table carries. In the second row the header ends exactly where memory ends, so
    // the first entry would already lie outside.
    const char* table;
  } cases[] = {
      {"zero entries", "put(Uint32Array, [1, 3, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0])"},
      {"a header in the last eight bytes of memory",
       "(function () { var at = mem().byteLength - 8; new Uint32Array(mem(), at, 2).set([1, 3]); return at; })()"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A new realm per row, because a module accepts one install and refuses the next.
    // installLottie is left out so that the row's table is the first.
    auto realm = start("render", 1, helpers());
    // String turns null into the word null, which join would otherwise drop. The GIF answer 1
    // means the question could not be answered, unlike the 0 of the text question.
    expectAll(
        realm,
        {
            {"the install accepts it", std::string("m._tarvo_skottie_install(") + c.table + ")", "1"},
            {"nothing is made or walked",
             "[K.MakeAnimation(square), K._MakeManagedAnimation(square, 0, 0, 0, 0, '', null, null),"
             " K._tarvoSkottieTextDemand(square, null), K._tarvoSkottieGifDemand(square, null)].map(String).join()",
             "null,null,0,1"},
            {"nothing fatal was reported", "JSON.stringify(stderrText) + aborts", "\"\"0"},
        });
  }
}

// A document whose text needs the text data is refused by the makers and reported by the text
// demand functions until the text data is registered; afterwards it builds and needs nothing.
TEST_F(LottieScripts, ThaiTextWaitsForTheTextData) {
  std::string header;
  // to_string takes the byte as a number, so the header becomes decimal values for a script array;
  // the empty check keeps a comma from leading the list.
  for (uint8_t b : media::textDataExpectedHeader()) header += (header.empty() ? "" : ",") + std::to_string(b);
  std::string thai = readFile("moving_square.json");
  // The ten characters replaced are exactly the layers key with its opening bracket, put back with
  // a text layer in front of the first one. The trailing comma needs at least one layer after it,
  // and the file must write the key without spaces: a failed find gives npos, on which replace
  // throws.
  thai.replace(thai.find("\"layers\":["), 10,
               "\"layers\":[{\"ty\":5,\"nm\":\"T\",\"t\":{\"d\":{\"k\":[{\"s\":{\"t\":\"\\u0E01\",\"s\":9}}]}}},");
  // The package is zeros of the full size with the expected header filled in, which registration
  // accepts. register keeps the result before it frees the memory. answers asks the two makers and
  // the two forms of the text question, one taking an assets object and one taking raw arrays,
  // here without assets.
  auto realm =
      start("render", 1,
            helpers() + "installLottie(); var thai = " + literal(thai) +
                ";"
                "function register() { var p = new Uint8Array(" +
                std::to_string(media::kTextDataPackageSize) + "); p.set([" + header +
                "]);"
                "  var at = m._malloc(p.length); new Uint8Array(mem(), at, p.length).set(p);"
                "  var result = m._tarvo_text_data_register(at, p.length); m._free(at); return result; }"
                "function answers() { return [K.MakeAnimation(thai) !== null,"
                "  K._MakeManagedAnimation(thai, 0, 0, 0, 0, '', null, null) !== null,"
                "  K._tarvoSkottieTextDemand(thai, null), K._tarvoSkottieRawTextDemand(thai, 0, 0, 0, 0)].join(); }");
  expectAll(realm, {
                       {"before registration", "answers()", "false,false,2,2"},
                       {"registered", "register()", "0"},
                       {"after registration", "answers()", "true,true,0,0"},
                   });
}

// Frames drawn into a script canvas over script memory match the player's goldens: the square
// halfway (seek by time), the ring at its end fitted into a larger rectangle (seek by frame past
// the end), the bars a quarter turn on scaled up twice.
TEST_F(LottieScripts, FramesDrawnIntoAScriptCanvasMatchTheGoldens) {
  auto realm = start("render", 1, helpers() + "installLottie();");
  const struct {
    const char* document;
    // The ring has 48 frames, so frame 1000 lies far past its end and has to draw the end picture.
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
    // The last expression is the value of the script: the surface's bytes as decimal numbers
    // joined by commas, 64 * 64 * 4 = 16384 of them in the first row.
    const std::string script = std::string("var a = K.MakeAnimation(") + c.document + "), sc = surface(" +
                               std::to_string(c.width) + ", " + std::to_string(c.height) + "); " + c.seek +
                               "; a._render(sc[1], put(Float32Array, " + c.rect +
                               "));"
                               "Array.from(new Uint8Array(mem(), sc[2], " +
                               std::to_string(c.width * c.height * 4) + ")).join(',')";
    const std::string text = evaluate(realm, script);
    std::vector<uint8_t> ours;
    std::stringstream in(text);
    for (std::string item; std::getline(in, item, ',');) ours.push_back(uint8_t(std::atoi(item.c_str())));
    const std::vector<uint8_t> golden = goldenPixels(c.golden, c.width, c.height);
    // An unreadable golden comes back empty and stops here. With both lengths asserted, the loop
    // below can index the two vectors together.
    ASSERT_EQ(golden.size(), size_t(c.width) * c.height * 4);
    ASSERT_EQ(ours.size(), golden.size()) << text.substr(0, 200);
    int off = 0;
    // Adds 1 for each channel that differs by more than 2, so 51 against 53 passes and 51 against
    // 54 does not.
    for (size_t i = 0; i < ours.size(); ++i) off += std::abs(int(ours[i]) - int(golden[i])) > 2;
    EXPECT_EQ(off, 0);
  }
}

// Markers with their names and times, and seek(1) landing on the last frame before the out-point:
// the frame seek(1) draws is frame 29 of the square's 30, not frame 28 and not a clamped 30.
TEST_F(LottieScripts, MarkersAndTheLastFrame) {
  // frameOf builds a new animation and a new white surface for each call, so nothing carries over
  // from one seek to the next. The whole 64 by 64 frame is compared as one joined string.
  auto realm = start("render", 1,
                     helpers() +
                         "installLottie();"
                         "function frameOf(seek) { var a = K.MakeAnimation(square), sc = surface(64, 64); seek(a);"
                         "  a._render(sc[1], put(Float32Array, [0, 0, 64, 64]));"
                         "  return Array.from(new Uint8Array(mem(), sc[2], 64 * 64 * 4)).join(); }");
  // Four decimals let a third compare as 0.3333. The bare [] is the ring, which has no markers.
  // The check against frame 28 matters: if neighbouring frames looked alike, the match with frame
  // 29 would prove nothing.
  expectAll(
      realm,
      {
          {"markers of each file: name, t0, t1",
           "[square, ring, bars].map(function (json) { return JSON.stringify(K._MakeManagedAnimation(json, 0, 0, 0, 0, '',"
           " null, null).getMarkers().map(function (m) { return [m.name, m.t0.toFixed(4), m.t1.toFixed(4)]; })); }).join('|')",
           "[[\"start\",\"0.0000\",\"0.3333\"],[\"slide\",\"0.3333\",\"1.0000\"]]|[]|[[\"second half\",\"0.5000\",\"1.0000\"]]"},
          {"seek(1) draws the last frame before the out-point",
           "var last = frameOf(function (a) { a.seek(1); });"
           "[last === frameOf(function (a) { a.seekFrame(29); }), last === frameOf(function (a) { a.seekFrame(28); })].join()",
           "true,false"},
      });
}

// Colour, opacity and transform properties listed by key, and setting them by key changes the
// next frame drawn: the green bar's end at (6, 24) turns red, half transparent, then moves away
// (frames are drawn over a white surface).
TEST_F(LottieScripts, PropertiesByKeyChangeTheNextFrame) {
  // The seek comes with a rectangle address of 0, so no damaged bounds are asked for. draw uses a
  // new surface on each call, so earlier frames do not show through; it reads the bar's end at (6,
  // 24) and a point ten pixels further in.
  auto realm =
      start("render", 1,
            helpers() +
                "installLottie();"
                "var ma = K._MakeManagedAnimation(bars, 0, 0, 0, 0, '', null, null); ma._seek(0, 0);"
                "function draw() { var sc = surface(48, 48); ma._render(sc[1], put(Float32Array, [0, 0, 48, 48]));"
                "  return [pixel(sc, 48, 6, 24), pixel(sc, 48, 16, 24)].join('/'); }");
  // Changes stay in ma, so the expected pixels build on each other. The fill ff33b34d is 51 179 77
  // and is drawn as 51 178 76. Red at 50 percent over white gives 0.5 * 255 = 127.5 in green and
  // blue, drawn as 128. The nine transform numbers are anchor, position and scale as pairs, then
  // rotation, skew and skew axis; moving the position from 24 to 34 leaves white at x = 6 while x
  // = 16 is still on the bar. Bars and HFill are refused where they name another kind of property.
  expectAll(
      realm,
      {
          {"colour properties as ARGB numbers in document order",
           "JSON.stringify(ma.getColorProps().map(function (p) { return [p.key, p.value.toString(16)]; }))",
           "[[\"HFill\",\"ff33b34d\"],[\"VFill\",\"ff991ab3\"]]"},
          {"opacity properties (0 to 100)",
           "JSON.stringify(ma.getOpacityProps().map(function (p) { return [p.key, p.value]; }))",
           "[[\"Bars\",100],[\"Horizontal\",100],[\"Vertical\",100]]"},
          {"transform properties, the pairs as Float32Arrays",
           "var tp = ma.getTransformProps()[0], v = tp.value;"
           "[tp.key, v.anchor instanceof Float32Array, v.anchor.join(' '), v.position.join(' '), v.scale.join(' '),"
           " v.rotation, v.skew, v.skew_axis, Object.keys(v).join(' ')].join()",
           "Bars,true,0 0,24 24,100 100,0,0,0,anchor position scale rotation skew skew_axis"},
          {"the frame before any change", "draw()", "51 178 76 255/51 178 76 255"},
          {"a colour by key",
           "[ma._setColor('HFill', put(Float32Array, [1, 0, 0, 1])), draw(),"
           " ma.getColorProps()[0].value.toString(16)].join()",
           "true,255 0 0 255/255 0 0 255,ffff0000"},
          {"an opacity by key (drawn over the white surface)", "[ma.setOpacity('Horizontal', 50), draw()].join()",
           "true,255 128 128 255/255 128 128 255"},
          {"a transform by key: the layer ten pixels to the right",
           "[ma._setTransform('Bars', put(Float32Array, [0, 0, 34, 24, 100, 100, 0, 0, 0])), draw()].join()",
           "true,255 255 255 255/255 128 128 255"},
          {"keys that name no property of the kind are refused and change nothing",
           "var before = draw(); [ma._setColor('Bars', put(Float32Array, [0, 0, 1, 1])), ma.setOpacity('HFill', 10),"
           " ma._setTransform('nothing', put(Float32Array, [0, 0, 0, 0, 100, 100, 0, 0, 0])), draw() === before].join()",
           "false,false,false,true"},
          {"a colour without an address is a TypeError", "err(function () { ma._setColor('HFill', 0); })", "TypeError"},
      });
}

// What the player cannot do (text layers and their properties, slots, the text editor) answers
// as missing: null, false or the absent record, never as done.
TEST_F(LottieScripts, WhatThePlayerCannotDoIsMissing) {
  // The four zeros after the document are the asset count and the name, data and size arrays: this
  // animation is built without assets.
  auto realm = start("render", 1,
                     helpers() +
                         "installLottie();"
                         "var ma = K._MakeManagedAnimation(bars, 0, 0, 0, 0, '', null, null);");
  // The buffers start as fives, so -1 -1 -1 -1 and 0 0 -1 were written by the getters and not left
  // over. HFill and Bars do name properties of this animation, yet as slots they answer as absent.
  expectAll(
      realm,
      {
          {"text properties and slot info", "[ma.getTextProps(), ma.getSlotInfo()].map(String).join()", "null,null"},
          {"setting text", "ma.setText('Bars', 'hello', 12)", "false"},
          {"slot getters: absent colour, absent vector, null scalar and text",
           "var c = put(Float32Array, [5, 5, 5, 5]), v = put(Float32Array, [5, 5, 5]);"
           "ma._getColorSlot('HFill', c); ma._getVec2Slot('Bars', v);"
           "[f32(c, 4).join(' '), f32(v, 3).join(' '), ma.getScalarSlot('Bars'), ma.getTextSlot('Bars')].map(String).join('|')",
           "-1 -1 -1 -1|0 0 -1|null|null"},
          {"slot setters",
           "[ma._setColorSlot('HFill', put(Float32Array, [1, 0, 0, 1])),"
           " ma._setVec2Slot('Bars', put(Float32Array, [1, 2])), ma.setScalarSlot('Bars', 3),"
           " ma._setTextSlot('Bars', {}), ma.setImageSlot('Bars', 'pic.png')].join()",
           "false,false,false,false,false"},
          {"the editor: an empty id attaches none (true), a layer id attaches nothing, input is refused",
           "ma.enableEditor(true); ma.setEditorCursorWeight(2);"
           "[ma.attachEditor('', 0), ma.attachEditor('Bars', 0), ma.dispatchEditorKey('a'),"
           " ma.dispatchEditorKey('ArrowLeft'), ma.dispatchEditorPointer(1, 1, 0, 0)].join()",
           "true,false,false,false,false"},
      });
}

// The demand functions walk the document and the assets it names: text strings ("t") only, the
// "\u" escapes of Thai, a "__" external animation's asset (only when the assets are passed), a
// self-naming external, GIF image assets before and after the GIF table, bad arrays, and the
// GIF demand of an image slot value.
TEST_F(LottieScripts, DemandFunctionsWalkTheDocumentAndItsAssets) {
  // Left open with a trailing comma; each document below adds its layers and the closing brace.
  const std::string base = "{\"v\":\"5\",\"fr\":30,\"ip\":0,\"op\":30,\"w\":10,\"h\":10,";
  const std::string thaiName = base + "\"layers\":[{\"ty\":4,\"nm\":\"\xE0\xB8\x81\",\"ks\":{}}]}";
  const std::string escaped =
      base + "\"layers\":[{\"ty\":5,\"t\":{\"d\":{\"k\":[{\"s\":{\"t\":\"\\u0E01\\u0E32\",\"s\":9}}]}}}]}";
  const std::string external = base + "\"layers\":[{\"ty\":0,\"refId\":\"x\",\"nm\":\"__inner\"}]}";
  const std::string inner =
      base + "\"layers\":[{\"ty\":5,\"t\":{\"d\":{\"k\":[{\"s\":{\"t\":\"\xE0\xB8\x81\",\"s\":9}}]}}}]}";
  const std::string selfNamed = base + "\"layers\":[{\"ty\":0,\"refId\":\"x\",\"nm\":\"__self\"}]}";
  const std::string gifImage = base +
                               "\"assets\":[{\"id\":\"img\",\"p\":\"pic.gif\",\"w\":1,\"h\":1}],"
                               "\"layers\":[{\"ty\":2,\"refId\":\"img\"}]}";
  // installLottie is not called here, so the first row meets the module without a table. bytes
  // turns a script string into UTF-8: encodeURIComponent makes percent escapes of the bytes and
  // unescape turns each into one character with that code. cstr adds a zero byte for names; heap
  // does not, since data goes with a size.
  auto realm = start(
      "render", 1,
      helpers() + "var thaiName = " + literal(thaiName) + ", escaped = " + literal(escaped) +
          ", external = " + literal(external) + ", inner = " + literal(inner) + ", selfNamed = " + literal(selfNamed) +
          ", gifImage = " + literal(gifImage) +
          ";"
          "var gifBytes = new Uint8Array([71, 73, 70, 56, 57, 97, 1, 0]),"
          "  pngBytes = new Uint8Array([137, 80, 78, 71, 13, 10, 26, 10]);"
          "function bytes(text) { var s = unescape(encodeURIComponent(text));"
          "  return Uint8Array.from(s, function (c) { return c.charCodeAt(0); }); }"
          "function cstr(text) { var b = bytes(text), at = m._malloc(b.length + 1);"
          "  new Uint8Array(mem(), at, b.length + 1).set(b); new Uint8Array(mem(), at + b.length, 1)[0] = 0;"
          "  return at; }"
          "function heap(b) { var at = m._malloc(b.length); new Uint8Array(mem(), at, b.length).set(b); return at; }");
  // Order matters: the Lottie table goes in after the first row and the GIF table near the end,
  // because the GIF questions answer 0 from then on. Assets may be an ArrayBuffer, a typed array
  // or a plain array of numbers. Without assets the external and the GIF image both give 0, since
  // there are no bytes to look at. The slot questions use the assets ma was built with, and ma is
  // reused after the GIF install.
  expectAll(
      realm,
      {
          {"before the Lottie table: text questions need nothing, GIF questions cannot be answered",
           "[K._tarvoSkottieTextDemand(escaped, null), K._tarvoSkottieRawTextDemand(escaped, 0, 0, 0, 0),"
           " K._tarvoSkottieGifDemand(gifImage, {'pic.gif': gifBytes}), K._tarvoSkottieRawGifDemand(gifImage, 0, 0, 0, 0)]"
           ".join()",
           "0,0,1,1"},
          {"the table installs", "installLottie()", "1"},
          {"Thai only in a layer name needs nothing; Thai written as escapes needs the text data",
           "[K._tarvoSkottieTextDemand(thaiName, null), K._tarvoSkottieRawTextDemand(thaiName, 0, 0, 0, 0),"
           " K._tarvoSkottieTextDemand(escaped, null), K._tarvoSkottieRawTextDemand(escaped, 0, 0, 0, 0)].join()",
           "0,0,2,2"},
          {"an external animation's asset with Thai counts only when the assets are passed",
           "var ab = bytes(inner).buffer;"
           "[K._tarvoSkottieTextDemand(external, null), K._tarvoSkottieTextDemand(external, {inner: ab}),"
           " K._tarvoSkottieTextDemand(external, {inner: Array.from(bytes(inner))}),"
           " K._tarvoSkottieRawTextDemand(external, 0, 0, 0, 0),"
           " K._tarvoSkottieRawTextDemand(external, 1, put(Uint32Array, [cstr('inner')]),"
           "   put(Uint32Array, [heap(bytes(inner))]), put(Uint32Array, [bytes(inner).length]))].join()",
           "0,2,2,0,2"},
          {"the table's build entry answers the text-data pass (mode 2) when called through the function table",
           "var doc = bytes(escaped), at = heap(doc), words = new Uint32Array(mem(), m.tarvo_skottie_abi(), 13);"
           "aot.tableGet(m.__indirect_function_table, words[2])(at, doc.length, 0, 0, 0, 0, 0, 0, 0, 0, 2)",
           "2"},
          {"an external animation that names itself ends",
           "K._tarvoSkottieTextDemand(selfNamed, {self: bytes(selfNamed)})", "0"},
          {"a GIF image asset needs the GIF module; a PNG one does not; bad arrays cannot be answered",
           "[K._tarvoSkottieGifDemand(gifImage, {'pic.gif': gifBytes}), K._tarvoSkottieGifDemand(gifImage, {'pic.gif': pngBytes}),"
           " K._tarvoSkottieGifDemand(gifImage, null), K._tarvoSkottieGifDemand(gifImage, {'pic.gif': gifBytes.buffer}),"
           " K._tarvoSkottieRawGifDemand(gifImage, 1, put(Uint32Array, [cstr('pic.gif')]),"
           "   put(Uint32Array, [heap(gifBytes)]), put(Uint32Array, [8])),"
           " K._tarvoSkottieRawGifDemand(gifImage, 1, put(Uint32Array, [0]), put(Uint32Array, [heap(gifBytes)]),"
           "   put(Uint32Array, [8]))].join()",
           "2,0,0,2,2,1"},
          {"an image slot value: a GIF data URI, a PNG asset's name, a name no asset has",
           "var ma = K._MakeManagedAnimation(bars, 2, put(Uint32Array, [cstr('a.png'), cstr('b.gif')]),"
           "  put(Uint32Array, [heap(pngBytes), heap(gifBytes)]), put(Uint32Array, [8, 8]), '', null, null);"
           "[K._tarvoSkottieGifSlotDemand(ma, 'data:image/gif;base64,R0lGODlhAQA='),"
           " K._tarvoSkottieGifSlotDemand(ma, 'a.png'), K._tarvoSkottieGifSlotDemand(ma, 'b.gif'),"
           " K._tarvoSkottieGifSlotDemand(ma, 'none')].join()",
           "2,0,2,0"},
          {"with a GIF table installed nothing needs the GIF module",
           "m._tarvo_gif_install(put(Uint32Array, [1, 3, 1, 1]));"
           "[K._tarvoSkottieGifDemand(gifImage, {'pic.gif': gifBytes}), K._tarvoSkottieRawGifDemand(gifImage, 1,"
           "  put(Uint32Array, [cstr('pic.gif')]), put(Uint32Array, [heap(gifBytes)]), put(Uint32Array, [8])),"
           " K._tarvoSkottieGifSlotDemand(ma, 'b.gif')].join()",
           "0,0,0"},
          {"nothing fatal was reported", "JSON.stringify(stderrText) + aborts", "\"\"0"},
      });
}

// Bad documents give null, a render without a rectangle throws, large documents and unknown
// layer types build, and the module keeps working (bounded by the test's time limit, not by a
// timed assertion).
TEST_F(LottieScripts, BadInputGivesNullOrThrows) {
  const std::string good = readFile("moving_square.json");
  std::string thai = good;
  thai.replace(thai.find("\"layers\":["), 10,
               "\"layers\":[{\"ty\":5,\"nm\":\"T\",\"t\":{\"d\":{\"k\":[{\"s\":{\"t\":\"\\u0E01\",\"s\":9}}]}}},");
  // The text data is never registered in this realm, which is what makes thai a refused document.
  auto realm = start("render", 1, helpers() + "installLottie(); var thai = " + literal(thai) + ";");
  // Seven documents give seven nulls, and joined nulls leave just the six commas between them. The
  // fourth and fifth are valid JSON: one is not an object, the other has its in-point equal to its
  // out-point, 5 and 5. Rendering with address 0 gives a TypeError, with a deleted surface an
  // Error. 50 << 20 is 52,428,800 characters of padding, and both changed documents still report
  // the square's duration of 1.
  expectAll(
      realm,
      {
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
          {"50 MB of padding and an unknown layer type build and draw",
           "var huge = square.replace('\"layers\"', '\"pad\":\"' + 'x'.repeat(50 << 20) + '\",\"layers\"');"
           "var unknown = square.replace('\"ty\":4', '\"ty\":99'), sc = surface(16, 16);"
           "[huge, unknown].map(function (json) { var a = K.MakeAnimation(json); a.seek(0.5);"
           "  a._render(sc[1], put(Float32Array, [0, 0, 16, 16])); var d = a.duration(); a.delete(); return d; }).join()",
           "1,1"},
          {"a 50 MB document that is cut short gives null",
           "K.MakeAnimation(square.replace('\"layers\"', '\"pad\":\"' + 'x'.repeat(50 << 20)))", "null"},
          {"afterwards an animation still builds", "K.MakeAnimation(bars).fps()", "60"},
      });
}

}  // namespace
}  // namespace tarvo::render::testing
