// The module's own script names from a realm script through the wasm32 build: the start-up
// order of the module object read back from the binding runtime's registration blocks, the
// names whose work is not in the module yet answering their failure, what `delete` releases,
// pictures as bytes and back (with damaged bytes), the recording and capture classes, and
// encoded images decoded to a target size.
#include <gtest/gtest.h>

#include <string>

#include "modules/testing/realm_module_fixture.h"
#include "walk_box_realm_support.h"

namespace tarvo::render::testing {
namespace {

// K is the module object (with the probe's address functions and, when the drawing vocabulary
// lacks them, its image and shader classes); err(f) answers the message f throws.
std::string vocabularyHelpers() {
  // The script text must run as one piece: adjacent literals join with no newline, so a line
  // comment inside it would swallow everything that follows. The image classes are bound only
  // after `K` is set, because the test for `K.Image` reads it. `mem()` is called afresh for each
  // view since memory growth detaches older ones, and `bytes()` likewise builds its view when
  // called, so it sees what was drawn after `surface` returned. The surface's pixels are cleared
  // first because malloc does not zero them; 40 by 30, for example, takes 4800 bytes with rows of
  // 160.
  return walkBoxHelpers("{}") +
         "m.probe_bind_addresses(); var K = r.api; if (!K.Image) m.probe_bind_image_classes();"
         "function err(f) { try { f(); return 'no error'; } catch (e) { return String(e.message); } }"
         "function f32(v) { var at = m._malloc(4 * v.length); new Float32Array(mem(), at, v.length).set(v); return at; }"
         "function surface(w, h) { var px = m._malloc(w * h * 4); new Uint8Array(mem(), px, w * h * 4).fill(0);"
         "  var s = K.Surface._makeRasterDirect({ width: w, height: h, colorType: K.ColorType.RGBA_8888,"
         "    alphaType: K.AlphaType.Premul, colorSpace: K.ColorSpace._MakeSRGB() }, px, w * 4);"
         "  return { s: s, c: s._getCanvas(), px: px, w: w, h: h,"
         "    bytes: function () { return Array.from(new Uint8Array(mem(), px, w * h * 4)); } }; }"
         "var red = new K.Paint(); red._setColor(f32([1, 0, 0, 1]), null);";
}

// Adds nothing to the fixture; it gives the tests below their own suite name. Each test starts one
// realm with `vocabularyHelpers()` plus its own script, then gives `expectAll` rows of a label, a
// script and the text that script's last expression must produce. Results are joined into one
// string, so a failing row shows all its values at once.
class ModuleVocabulary : public tarvo::modules::testing::RealmModuleTest {};

// Every name of the module's own tables is a member, in the order of the registration blocks
// the binding runtime lists (newest first); the other groups of names sit between them where
// their blocks run.
TEST_F(ModuleVocabulary, TheModuleObjectFollowsTheStartUpOrder) {
  // `own` runs oldest registration first, the reverse of the block row below: `p18` stands before
  // `p17` here and after it there, so a name that moves between blocks may need a change in both.
  // The check relies on `Object.keys` keeping insertion order for string keys, which holds for
  // these names because none of them is a plain integer; integer keys would be listed first. `at`
  // gives -1 for an absent name.
  auto realm =
      start("render", 1,
            vocabularyHelpers() +
                "var own = ['_tarvoSetIosTextMask', '_MakeGraphiteDeviceContext', '_MakeGPUTextureSurface',"
                "  '_MakeGPUTextureImage', '_MakeGPUTextureYUVAImage', 'GraphiteDeviceContext',"
                "  'GraphiteRecordingSubmission', 'GraphiteOutstandingSubmissionPoll', 'GraphiteProfileMaxima',"
                "  'GraphiteStats', 'YUVColorSpace', 'YUVASiting',"
                "  'tarvoMakePicture', 'p18', 'p17', '_tarvoDecodeMipmappedImage', 'p1b', 'p1c',"
                "  'p15', 'p14', 'p2', 'p1d', 'p1e', 'p10', 'p16', 'p12', 'p11', 'pe', 'pf', 'pb', 'p1f', 'p19', 'p1',"
                "  'p0', 'p1a', 'p3', 'pa', 'pc', 'p5', 'p6', 'p9', 'p8', 'p4', 'p7', 'pd', 'p13',"
                "  '_tarvoGifEncodedDemand', 'ManagedAnimation', 'Animation', '_tarvoSkottieGifSlotDemand',"
                "  '_MakeManagedAnimation', 'MakeAnimation', 'skottie', 'managed_skottie', 'InputState', 'ModifierKey',"
                "  'VerticalTextAlign', 'ResizePolicy', 'SlottableTextProperty', '_tarvoSkottieGifDemand',"
                "  '_tarvoSkottieRawGifDemand', '_tarvoTextStatus', '_tarvoSkottieTextDemand',"
                "  '_tarvoSkottieRawTextDemand'];"
                "var keys = Object.keys(K);"
                "function at(name) { return keys.indexOf(name); }");
  // An empty expected text means no offender: the filters return the names that fail, so a failure
  // names the culprit. The order row compares each name with the one before it, so an absent name,
  // at -1, shows up there too when its predecessor is present. The stats record has 92 fields, so
  // index 91 is its last, and adding or moving fields must be matched here. In the last row, empty
  // error text becomes two quote characters and the abort count 0 follows them, giving `""0`.
  expectAll(
      realm,
      {
          {"the registration blocks, newest first", "str(m.probe_registration_blocks()).split('|').join()",
           "_tarvoSkottieRawTextDemand,_tarvoSkottieTextDemand,_tarvoTextStatus,_tarvoSkottieRawGifDemand,"
           "_tarvoSkottieGifDemand,Lottie list,_tarvoGifEncodedDemand,p13,scene and glass list,p1c,p1b,static state,"
           "paragraph enumerations,paragraph list,_tarvoDecodeMipmappedImage,p17,p18,tarvoMakePicture,main list"},
          {"every own name is a member", "own.filter(function (n) { return at(n) < 0; }).join()", ""},
          {"in registration order", "own.filter(function (n, i) { return i > 0 && at(own[i - 1]) > at(n); }).join()",
           ""},
          {"the drawing vocabulary comes first, the paragraph names between the decoder and the scopes",
           "[at('Canvas') < at('_tarvoSetIosTextMask'), at('_tarvoDecodeMipmappedImage') < at('Paragraph'),"
           " at('LineBreakType') < at('p1b')].join()",
           "true,true,true"},
          {"the Lottie constants are true", "[K.skottie, K.managed_skottie].join()", "true,true"},
          {"records name their fields in order",
           "[K.GraphiteStats.fields.length, K.GraphiteStats.fields[0], K.GraphiteStats.fields[91],"
           " K.GraphiteRecordingSubmission.fields.join(' '), K.SlottableTextProperty.fields.slice(-3).join(' ')].join('|')",
           "92|deviceIdentityChecks|deviceLost|submitted insertedRecordings approximateMaskDraws|"
           "_fillColorPtr _strokeColorPtr _boundingBoxPtr"},
          {"enumerations carry their values",
           "[K.YUVColorSpace.BT2020_8bit_Limited.value, K.YUVASiting.Centered.value, K.InputState.Left.value,"
           " K.ModifierKey.FirstPress.value, K.VerticalTextAlign.VisualBottom.value, K.ResizePolicy.DownscaleToFit.value]"
           ".join()",
           "5,0,4,16,7,2"},
          {"nothing fatal was reported", "JSON.stringify(stderrText) + aborts", "\"\"0"},
      });
}

// Names whose work is not in the module yet, or that are given nothing to work on, answer their
// documented failure: null for the device context and texture makers and the animation makers,
// "cannot answer" for demand questions that need the Lottie module. The slot is empty.
TEST_F(ModuleVocabulary, NamesWithoutTheirWorkAnswerTheirFailure) {
  // The script is the shared helpers alone, with no setup for animations or GIFs, because the
  // point is what the names answer when nothing stands behind them.
  auto realm = start("render", 1, vocabularyHelpers());
  // Results pass through `String` before `join`, since `join` writes both null and undefined as
  // empty text and the two could not be told apart. In the demand answers 0 means nothing is
  // needed, 1 that the question cannot be answered and 2 that the GIF module is needed. Typed
  // array, `ArrayBuffer` and plain array must all be accepted. Four leading bytes decide: 71, 73,
  // 70, 56 gives 2, while the first three alone give 0, as do an empty array and other bytes.
  expectAll(
      realm,
      {
          {"device contexts over nothing and texture wraps without a context are null",
           "[K._MakeGraphiteDeviceContext(0, 0, null, 0), K._MakeGPUTextureSurface(null, 0, 1, 1, 1, 1),"
           " K._MakeGPUTextureImage(null, 0, 1, 1, 1, false, 0),"
           " K._MakeGPUTextureYUVAImage(null, 0, 0, 1, 1, K.YUVColorSpace.JPEG_Full, K.YUVASiting.Centered,"
           "   K.YUVASiting.Centered, null, 0)].map(String).join()",
           "null,null,null,null"},
          {"without the Lottie table animations are null",
           "[K.MakeAnimation('{}'), K._MakeManagedAnimation('{}', 0, 0, 0, 0, '', null, null)].map(String).join()",
           "null,null"},
          {"the paragraph run visitor takes paragraphs only", "err(function () { K.p11({}, function () {}); })",
           "Paragraph: not a Paragraph"},
          {"the surface slot is empty", "String(K.pd())", "null"},
          {"GIF bytes need the GIF module; other bytes need nothing",
           "[K._tarvoGifEncodedDemand(new Uint8Array([71, 73, 70, 56, 57])),"
           " K._tarvoGifEncodedDemand(new Uint8Array([71, 73, 70, 56]).buffer),"
           " K._tarvoGifEncodedDemand([71, 73, 70, 56]), K._tarvoGifEncodedDemand(new Uint8Array([71, 73, 70])),"
           " K._tarvoGifEncodedDemand(new Uint8Array(0)), K._tarvoGifEncodedDemand(new Uint8Array([1, 2, 3, 4]))].join()",
           "2,2,2,0,0,0"},
          {"without the Lottie module GIF questions cannot be answered and text questions need nothing",
           "[K._tarvoSkottieGifDemand('{}', null), K._tarvoSkottieRawGifDemand('{}', 0, 0, 0, 0),"
           " K._tarvoSkottieTextDemand('{}', null), K._tarvoSkottieRawTextDemand('{}', 0, 0, 0, 0)].join()",
           "1,1,0,0"},
      });
}

// What delete lets go of: a recording's registration and its canvas, a picture's reference, the
// morph's surface references, a prepared capture's save on its surface (a capture does not hold
// its surface).
TEST_F(ModuleVocabulary, DeleteReleasesTheNativeObject) {
  // `refs` takes a reference of its own before deleting the object, so the native picture outlives
  // the delete and its count can still be read. The count before therefore includes the probe's
  // reference: `2>1` means the script object held exactly one and gave it back. Without the extra
  // retain the second read would touch freed memory.
  auto realm =
      start("render", 1,
            vocabularyHelpers() +
                "function refs(o) { var a = K.probePictureAddress(o); m.probe_retain(a);"
                "  var before = m.probe_ref_count(a); o.delete(); return before + '>' + m.probe_ref_count(a); }");
  // Counts are compared with a reading taken at the start of the row, so whatever already exists
  // in the realm does not matter. Two open recordings give 2, deleting `a` leaves 1, and finishing
  // `b` leaves 0 before it is deleted. In the reference row `rec` is deleted first, so nothing it
  // might hold can add to the picture's count. The morph receives the same surface twice, hence a
  // rise of 2. The capture is deleted without calling `restore`, so the save that `prepare` made
  // (1 above the base) has to be undone by `delete` itself.
  expectAll(
      realm,
      {
          {"recordings are registered while open; delete and finish remove the registration",
           "var n0 = m.probe_recording_canvases(), a = new K.p2(1), b = new K.p2(2), n2 = m.probe_recording_canvases();"
           "a.delete(); var n1 = m.probe_recording_canvases(); b.finish(); var n3 = m.probe_recording_canvases();"
           "b.delete(); [n2 - n0, n1 - n0, n3 - n0].join()",
           "2,1,0"},
          {"a deleted recording's canvas is gone for Canvas calls",
           "var c2 = new K.p2(1), cv = c2.canvas(); c2.delete(); var s12 = new K.p12(1), cv12 = s12.canvas(); s12.delete();"
           "[err(function () { cv._drawPaint(red); }).indexOf('gone') >= 0,"
           " err(function () { cv12._drawPaint(red); }).indexOf('gone') >= 0].join()",
           "true,true"},
          {"a taken picture and a picture from bytes each hold one reference",
           "var rec = new K.p2(1); rec.canvas()._drawRect(f32([0, 0, 4, 4]), red); rec.finish();"
           "var pic = rec.takePicture(), a = K.probePictureAddress(pic), d = m._tarvo_skpicture_serialize(a);"
           "var from = K.tarvoMakePicture(m._tarvo_skdata_bytes(d), m._tarvo_skdata_size(d)); m._tarvo_skdata_unref(d);"
           "rec.delete(); [refs(pic), refs(from)].join()",
           "2>1,2>1"},
          {"the glass morph holds its two surfaces until deleted",
           "var gs = m.probe_raster_surface(8, 8, 0), g0 = m.probe_ref_count(gs), morph = new K.p16(gs, gs, 0, 0);"
           "var g1 = m.probe_ref_count(gs); morph.delete(); [g1 - g0, m.probe_ref_count(gs) - g0].join()",
           "2,0"},
          {"deleting a prepared capture restores its surface's canvas and leaves the surface's count",
           "var s = m.probe_raster_surface(16, 16, 0), h = m.probe_surface_canvas(s), count = m.probe_ref_count(s);"
           "var base = m.probe_canvas_save_count(h), cap = new K.p10(s); cap.prepare(2, 3, 2);"
           "var mid = m.probe_canvas_save_count(h); cap.capture(); cap.delete();"
           "[mid - base, m.probe_canvas_save_count(h) - base, m.probe_ref_count(s) - count].join()",
           "1,0,0"},
          {"nothing fatal was reported", "JSON.stringify(stderrText) + aborts", "\"\"0"},
      });
}

// Recordings: plain content ends as a picture, and scene content that stays live, walked into
// the recording, makes a drawable; the end hook with code 9 only for a
// start mark of 0 or more; a second finish traps and keeps what there was.
// A scaled recording reports its bounds and size; a capture fills only after capturing.
TEST_F(ModuleVocabulary, RecordingAndCaptureClasses) {
  // Both endings of a recording are tried on one scene: only the four corner values at index 56 of
  // `gv` change, from 6 to 0, and that alone turns a live drawable into a plain picture.
  // `takePicture` gives null for a drawable, which is reached through `programPointer` and `bytes`
  // instead; for a picture those two are 0.
  auto realm = start("render", 1, vocabularyHelpers());
  // The rows share one realm and depend on their order: `gv` and `walkInto` from the rounded scene
  // serve the square one, and `out` from the scaled recording is read by the tiles row. At scale 2
  // the 50 by 20 rectangle covers 100 by 40, and the bounds add one pixel on each side, giving -1
  // -1 101 41. The end hook fires once for a recording: `t1.delete()` after its finish adds no
  // second trace. The double finish leaves its message in `stderrText`, so a closing check for
  // empty error text cannot be added after it.
  expectAll(
      realm,
      {
          {"plain content ends as a picture, handed over once",
           "var rec = new K.p2(2); rec.canvas()._drawRect(f32([0, 0, 10, 10]), red);"
           "var live = rec.finish(), first = rec.takePicture();"
           "[live, first !== null, String(rec.takePicture()), rec.programPointer(), rec.bytes(), String(rec.canvas())].join()",
           "false,true,null,0,0,null"},
          {"scene content that stays live (a box's rounded fill) painted into the recording makes it a drawable",
           "scene([[-1, 0, 3, 0, 0, 40, 30]]); new Int32Array(mem(), sceneTree, 8)[7] = 1;"
           "var gv = new Float64Array(mem(), sceneGeo, 100); gv.set([6, 6, 6, 6], 56); gv[60] = -1; gv[66] = 1;"
           "new Float32Array(mem(), scenePaint, 4).set([0, 0, 1, 1]);"
           "function walkInto(rec) { return m._tarvo_paint_walk(K.probeCanvasHandle(rec.canvas()), 0, 1, 0, 0, 0, 0, 0, 0,"
           "  0, 0, 0, 0, 1, 40, 30, 0, 0, 0, 0, 0, 1, 0, 0, 40, 30, 0, 0); }"
           "var dr = new K.p2(2), walked = walkInto(dr), isLive = dr.finish();"
           "[walked, isLive, String(dr.takePicture()), dr.programPointer() > 0, dr.bytes() > 0].join()",
           "1,true,null,true,true"},
          {"the same scene with square corners is drawn at once: the recording ends as a picture",
           "gv.set([0, 0, 0, 0], 56); var sq = new K.p2(2), sqWalked = walkInto(sq), sqLive = sq.finish();"
           "[sqWalked, sqLive, sq.takePicture() !== null, sq.programPointer(), sq.bytes()].join()",
           "1,false,true,0,0"},
          {"the end hook gets code 9 for a start mark of 0 or more, at finish or delete",
           "traces = []; traceStart = 5; var t1 = new K.p2(1); t1.finish(); traceStart = -1; var t2 = new K.p2(1);"
           "t2.finish(); traceStart = 0; var t3 = new K.p2(1); t3.delete(); traceStart = -3; var t4 = new K.p2(1);"
           "t4.delete(); t1.delete(); t2.delete(); traces.join('|')",
           "9,5,|9,0,"},
          {"a second finish traps and keeps the picture",
           "traceStart = -1; var twice = new K.p2(1); twice.finish();"
           "[err(function () { twice.finish(); }).indexOf('wasm trap') === 0,"
           " stderrText.indexOf('a script picture recording was finished after it had ended') >= 0,"
           " twice.takePicture() !== null].join()",
           "true,true,true"},
          {"a scaled recording reports its bounds and size; realize before finish reports nothing",
           "var sr = new K.p12(2), out = surface(64, 64), early = sr.realize(out.s);"
           "sr.canvas()._drawRect(f32([0, 0, 50, 20]), red); sr.finish(); var got = sr.realize(out.s);"
           "[early.bounds.join(' '), early.bytes, got.bounds.join(' '), got.bytes > 0].join('|')",
           "0 0 0 0|0|-1 -1 101 41|true"},
          {"the realized tiles land in the surface and reach its memory",
           "out.bytes().slice(4 * (64 * 10 + 10), 4 * (64 * 10 + 10) + 4).join(' ')", "255 0 0 255"},
          {"a capture fills nothing before capturing, then fills the rectangle",
           "var s = m.probe_raster_surface(8, 8, 0), log = m.probe_log_canvas(50, 50), cap = new K.p10(s);"
           "var u = new Array(19).fill(0), before = cap.draw(log, K.p1(), 1, 2, 3, 4, u);"
           "var text0 = str(m.probe_canvas_text(log)); cap.prepare(0, 0, 2);"
           "var captured = cap.capture(); cap.restore(); var after = cap.draw(log, K.p1(), 1, 2, 3, 4, u);"
           "[before, text0 === '', captured, after, str(m.probe_canvas_text(log)).indexOf('drawRect') >= 0].join()",
           "false,true,true,true,true"},
          {"the coverage scopes open and close, and closing with none open does nothing",
           "K.p1b(); K.p1b(); K.p1c(); K.p1c(); K.p1c(); 'ok'", "ok"},
      });
}

// Pictures as bytes: the copy draws the same pixels; two serialisations are independent; no
// address, no length, every truncation and thousands of damaged buffers give null or a picture
// that draws, never a trap.
TEST_F(ModuleVocabulary, PicturesCrossAsBytes) {
  // `copy` is a script array, not a view, so it outlives the release of `d1` and can restore `buf`
  // after each round of damage. `buf` has 64 bytes beyond the picture's `n`, room for the trailing
  // bytes one row appends. `drawn` uses a fresh, cleared surface for every picture, so pixels from
  // one cannot hide a difference in the next, and it reads the pixels before deleting the surface.
  auto realm = start(
      "render", 1,
      vocabularyHelpers() +
          "var rec = new K.p2(1), rc = rec.canvas(), blue = new K.Paint(); blue.setColorInt(0xff2040c0);"
          "rc._drawRect(f32([2, 3, 30, 20]), red); rc._drawCircle(20, 15, 8, blue); rec.finish();"
          "var pic = rec.takePicture(), addr = K.probePictureAddress(pic);"
          "function dataBytes(d) { return Array.from(new Uint8Array(mem(), m._tarvo_skdata_bytes(d),"
          "  m._tarvo_skdata_size(d))); }"
          "var d1 = m._tarvo_skpicture_serialize(addr), d2 = m._tarvo_skpicture_serialize(addr);"
          "var copy = dataBytes(d1), n = copy.length, buf = m._malloc(n + 64);"
          "new Uint8Array(mem(), buf, n).set(copy);"
          "function drawn(p) { var t = surface(40, 30); t.c._drawPicture(p); var b = t.bytes(); t.s.delete(); return b; }");
  // The damage row comes after those needing good bytes, since it leaves `buf` altered. Its fixed
  // seed makes each run the same, and `firstTrap` keeps the turn number and message of the first
  // trap. Of 3000 turns, 1000 overwrite a four-byte word with a value from 0xfffffff0 up, its
  // offset rounded down (10 becomes 8), and 2000 flip one bit. The view is made again every turn
  // because drawing allocates and may grow the memory. Requiring more than 0 but fewer than 3000
  // pictures shows that both outcomes, accepted and refused, were reached.
  expectAll(
      realm,
      {
          {"two serialisations are separate buffers with the same bytes; releasing one leaves the other",
           "var same = dataBytes(d2).join() === copy.join(); m._tarvo_skdata_unref(d1);"
           "[d1 !== d2, n > 0, same, dataBytes(d2).join() === copy.join()].join()",
           "true,true,true,true"},
          {"the picture made from the bytes draws the same pixels",
           "var back = K.tarvoMakePicture(buf, n), a = drawn(pic), b = drawn(back);"
           "[a.join() === b.join(), a.some(function (v) { return v !== 0; })].join()",
           "true,true"},
          {"no address or no length gives null",
           "[K.tarvoMakePicture(0, n), K.tarvoMakePicture(buf, 0)].map(String).join()", "null,null"},
          {"every truncation and a buffer with trailing bytes give null",
           "var made = 0; for (var len = 1; len < n; len++) if (K.tarvoMakePicture(buf, len) !== null) made++;"
           "new Uint8Array(mem(), buf + n, 64).fill(7); made + ',' + String(K.tarvoMakePicture(buf, n + 64))",
           "0,null"},
          {"thousands of bit flips and oversized counts give null or a picture that draws",
           "var seed = 12345, rnd = function () { seed = (seed * 1103515245 + 12345) >>> 0; return seed; };"
           "var bytes = new Uint8Array(mem(), buf, n), pictures = 0, traps = 0, firstTrap = '';"
           "for (var i = 0; i < 3000; i++) {"
           "  bytes = new Uint8Array(mem(), buf, n); bytes.set(copy);"
           "  var at = rnd() % n; if (i % 3 === 0) { at -= at % 4; new DataView(mem(), buf).setUint32(at, 0xfffffff0 + (i & 15), true); }"
           "  else bytes[at] ^= 1 << (rnd() % 8);"
           "  try { var p = K.tarvoMakePicture(buf, n); if (p) { pictures++; drawn(p); p.delete(); } } catch (e) { if (!traps++) firstTrap = i + ':' + e.message; } }"
           "[traps, pictures > 0, pictures < 3000, firstTrap].join()",
           "0,true,true,"},
          {"nothing fatal was reported", "JSON.stringify(stderrText) + aborts", "\"\"0"},
      });
}

// Encoded images decoded to a target: a 4000 × 3000 JPEG to a portrait target of 300 × 400
// comes out 400 × 300; a target larger than the image, or none, keeps the full size.
TEST_F(ModuleVocabulary, MipmappedDecodeToATarget) {
  // The pixels take 4000 * 3000 * 4 = 48,000,000 bytes, so `px` is created only after that
  // allocation, which may grow the memory and detach older views. For the same reason the length
  // is read through a new view once the encoder has written it to `lengthAt`. Red follows the
  // column and green the row, each wrapping at 256; `&` drops the fraction of `i / w`, so green is
  // constant along a row.
  auto realm = start(
      "render", 1,
      vocabularyHelpers() +
          "var w = 4000, h = 3000, rows = m._malloc(w * h * 4), px = new Uint8Array(mem(), rows, w * h * 4);"
          "for (var i = 0; i < w * h; i++) { px[4 * i] = (i % w) & 255; px[4 * i + 1] = (i / w) & 255;"
          "  px[4 * i + 2] = 128; px[4 * i + 3] = 255; }"
          "var host = m._tarvo_uiimage_create(rows, w * h * 4, w, h), lengthAt = m._malloc(4);"
          "var jpeg = m._tarvo_uiimage_encode(host, 1, 0, lengthAt, 0.9), length = new Uint32Array(mem(), lengthAt, 1)[0];"
          "function size(tw, th) { var img = K._tarvoDecodeMipmappedImage(jpeg, length, tw, th);"
          "  return img === null ? 'null' : img.width() + 'x' + img.height(); }");
  // Both target orientations must give the same size: the longer target side is matched with the
  // longer image side, so 400 / 4000 = 0.1 and 3000 * 0.1 = 300. A plain fit into 300 by 400 would
  // give 300 by 225 instead. A target side of zero or below counts as no target and keeps the full
  // size rather than failing, even when the other side is valid, as in -1 by 300. The first row
  // checks the encoder's output, so a failure there is not mistaken for one in decoding.
  expectAll(
      realm,
      {
          {"the encoded file is there", "[host !== 0, jpeg !== 0, length > 1000].join()", "true,true,true"},
          {"targets", "[size(300, 400), size(400, 300), size(8000, 6000), size(0, 0), size(-1, 300)].join()",
           "400x300,400x300,4000x3000,4000x3000,4000x3000"},
          {"bytes that are no image give null",
           "var junk = m._malloc(64); new Uint8Array(mem(), junk, 64).fill(3);"
           "[String(K._tarvoDecodeMipmappedImage(junk, 64, 10, 10)), String(K._tarvoDecodeMipmappedImage(0, 0, 1, 1))].join()",
           "null,null"},
      });
}

}  // namespace
}  // namespace tarvo::render::testing
