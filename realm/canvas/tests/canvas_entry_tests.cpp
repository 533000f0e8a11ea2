// c2dPath, c2dText and c2dClip reach native code two ways: through the realm's entries, which
// walk the state in script for a canvas they were told of, or (any other pixels, a call made
// while a walk is under way) through the native call that reads everything itself. Both must
// draw and throw alike, and the entries must look like the native functions they replace.
#include <gtest/gtest.h>

#include "realm/canvas/tests/canvas_fixture.h"

namespace tarvo::realm::canvas {
namespace {

class CanvasEntryTest : public CanvasRealmTest {
 protected:
  // `body` draws into `T` and may read `px`; answers the canvas's bytes, or what was thrown.
  // `T` is the canvas's own array (the entries' walk) or another view from its first byte,
  // which only the whole native call finds.
  std::string drawn(const std::string& body, bool throughView) {
    return run(std::string("const px = C.canvas2d(48, 48); const T = ") +
               (throughView ? "new Uint8Array(px.buffer)" : "px") +
               "; const pattern = C.c2dPattern(new Uint8Array([255, 0, 0, 255, 0, 0, 255, 255, 0, 255, 0, 255,"
               " 255, 255, 255, 128]), 2, 2, 'repeat');"
               "try { " +
               body + "; } catch (e) { return `${e.name}: ${e.message}`; } return C.b64encode(px);");
  }
};

TEST_F(CanvasEntryTest, TheEntriesDrawAndThrowAsTheWholeNativeCallDoes) {
  const struct {
    const char* name;
    const char* body;
  } cases[] = {
      {"colour fill",
       "C.c2dPath(T, 'fill', path(rect(3, 4, 20, 9)), 'nonzero', S({fillStyle: {color: [30, 120, 200, 0.7]}}))"},
      {"dashed stroke under a transform",
       "C.c2dPath(T, 'stroke', path(rect(-10, -6, 20, 12, [2, 0.5, 0, 1.5, 24, 24])), 'nonzero',"
       " S({m: [2, 0.5, 0, 1.5, 24, 24], lineWidth: 3, dash: [4, 2], lineJoin: 'round', strokeStyle: {color: [9, 9, 9, 1]}}))"},
      {"pattern fill",
       "C.c2dPath(T, 'fill', path(rect(2, 2, 40, 30)), 'evenodd', S({fillStyle: {pattern, m: [3, 0, 0, 3, 1, 2]}}))"},
      {"pattern stroke",
       "C.c2dPath(T, 'stroke', path(rect(5, 5, 30, 30)), 'nonzero', S({lineWidth: 4, strokeStyle: {pattern, m: I}}))"},
      {"gradient under a shadow",
       "C.c2dPath(T, 'fill', path(rect(6, 6, 20, 20)), 'nonzero', S({shadow: [0, 0, 0, 0.5, 3, 4, 5],"
       " fillStyle: {gradient: {kind: 'linear', coords: [6, 6, 26, 26], stops: [[0, 255, 0, 0, 1], [1, 0, 0, 255, 1]]}}}))"},
      {"clear",
       "C.c2dPath(T, 'fill', path(rect(0, 0, 48, 48)), 'nonzero', S({})); C.c2dPath(T, 'clear', path(rect(8, 8, 9, 9)), 'x', undefined)"},
      {"clip then fill",
       "C.c2dClip(T, path(rect(4, 4, 10, 30)), 'evenodd');"
       " C.c2dPath(T, 'fill', path(rect(0, 0, 48, 48)), 'nonzero', S({op: 'xor'}))"},
      {"text",
       "C.c2dText(T, 'fill', 'Label 42', {family: 'DejaVu Sans', size: 12, weight: 700}, 2, 20, undefined,"
       " S({fillStyle: {color: [200, 10, 10, 1]}}))"},
      {"squeezed text stroke with a pattern",
       "C.c2dText(T, 'stroke', 'Wide words', {family: 'DejaVu Sans', size: 14, weight: 400, italic: true}, 1, 30, 30,"
       " S({strokeStyle: {pattern, m: I}}))"},
      {"gradient text",
       "C.c2dText(T, 'fill', 'a', {family: 'DejaVu Sans', size: 10}, 0, 9, undefined,"
       " S({fillStyle: {gradient: {kind: 'linear', coords: [0, 0, 1, 1], stops: []}}}))"},
      {"a path longer than the walker copies",
       "const long = []; for (let i = 0; i < 600; ++i) long.push(rec(i ? 1 : 0, [24 + 20 * Math.cos(i), 24 + 20 * Math.sin(i)]));"
       " C.c2dPath(T, 'fill', path(...long), 'nonzero', S({}))"},
      {"a Float64Array of another prototype",
       "class Records extends Float64Array {} C.c2dPath(T, 'fill', new Records(path(rect(1, 1, 30, 5))), 'nonzero', S({}))"},
      {"a plain array path",
       "C.c2dPath(T, 'fill', path(rect(0, 0, 5, 5)), 'nonzero', S({}));"
       " C.c2dPath(T, 'fill', [0, 1, 0, 0, 1, 0, 0, 9, 9], 'nonzero', S({}))"},
      {"a line dash too long",
       "C.c2dPath(T, 'stroke', path(rect(0, 0, 4, 4)), 'nonzero', S({dash: Object.assign([], {length: 1e9})}))"},
      {"a getter that throws",
       "C.c2dPath(T, 'fill', path(rect(0, 0, 4, 4)), 'nonzero', S({get alpha() { throw new Error('no alpha'); }}))"},
      {"a getter that draws",
       "C.c2dPath(T, 'fill', path(rect(0, 0, 20, 20)), 'nonzero', S({get alpha() {"
       " C.c2dPath(T, 'fill', path(rect(10, 10, 30, 30)), 'nonzero', S({fillStyle: {color: [0, 255, 0, 1]}})); return 0.5; }}))"},
      {"a getter that moves the path",
       "const p = path(rect(0, 0, 10, 10)); C.c2dPath(T, 'fill', p, 'nonzero', S({get dash() { p[7] = 30; return []; }}))"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string walked = drawn(c.body, false), whole = drawn(c.body, true);
    // Compared whole (the canvas is thousands of characters of base64, an error a line).
    EXPECT_TRUE(walked == whole) << walked.substr(0, 120) << " against " << whole.substr(0, 120);
    EXPECT_TRUE(walked != drawn("", false)) << "the case changed nothing";
  }
}

TEST_F(CanvasEntryTest, TheEntriesLookLikeTheOtherNativeFunctions) {
  for (const char* name : {"c2dPath", "c2dText", "c2dClip"}) {
    SCOPED_TRACE(name);
    const std::string f = std::string("C.") + name;
    EXPECT_EQ(run("const f = " + f +
                  "; const g = C.c2dSave; return [typeof f, f.name, f.length,"
                  " Object.getOwnPropertyNames(f).join(), Object.getOwnPropertyNames(g).join(),"
                  " Object.getPrototypeOf(f) === Object.getPrototypeOf(g)].join('|');"),
              std::string("function|") + name + "|0|name|name|true");
    EXPECT_EQ(run("try { new " + f + "(); return 'constructed'; } catch (e) { return e.name; }"), "TypeError");
  }
  EXPECT_EQ(run("return Object.keys(C).filter(k => k.startsWith('c2d') || k === 'canvas2d').join();"),
            "canvas2d,c2dPattern,c2dPath,c2dClip,c2dSave,c2dRestore,c2dImage,c2dText,c2dEncode,c2dRead");
}

// The walker asks the engine for the length of the path it copied: a length of the path's
// own, or of its prototypes', is never read.
TEST_F(CanvasEntryTest, APathIsCopiedWithoutReadingItsLength) {
  const std::string plain = drawn("C.c2dPath(T, 'fill', path(rect(2, 3, 20, 12)), 'nonzero', S({}))", false);
  for (const char* redefine : {"Object.defineProperty(p, 'length', {get() { throw new Error('own length'); }})",
                               "Object.defineProperty(Float64Array.prototype, 'length', {get() { return 9; }})"}) {
    SCOPED_TRACE(redefine);
    EXPECT_TRUE(drawn(std::string("const p = path(rect(2, 3, 20, 12)); ") + redefine +
                          "; C.c2dPath(T, 'fill', p, 'nonzero', S({}))",
                      false) == plain);
  }
}

// The engine pins a canvas's buffer when it is made, so a transfer copies it: the canvas's own
// array keeps its pixels and still draws.
TEST_F(CanvasEntryTest, ACanvasWhoseBufferWasTransferredStillDraws) {
  EXPECT_EQ(run("const px = C.canvas2d(4, 4); const moved = px.buffer.transfer();"
                "C.c2dPath(px, 'fill', path(rect(0, 0, 1, 1)), 'nonzero', S({}));"
                "return [px.length, px[3], new Uint8Array(moved)[3]].join();"),
            "64,255,0");
}

}  // namespace
}  // namespace tarvo::realm::canvas
