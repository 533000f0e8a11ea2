// Runs one of drawing_scripts.js (or of another file of drawing scripts) on Skia's CanvasKit (the
// npm build in third_party, run by node) and writes its pixels, width × height RGBA bytes, not
// premultiplied. Usage:
//   node drawing_scripts_canvaskit.js <script> <output file> [<scripts file>]
'use strict';

const fs = require('fs');
const path = require('path');

const thirdParty = process.env.TARVO_THIRD_PARTY || path.join(__dirname, '..', '..', '..', 'third_party');
const bin = path.join(thirdParty, 'canvaskit-wasm@0.42.0', 'bin');

(async () => {
  const [name, out, file] = process.argv.slice(2);
  const scripts = require(file ? path.resolve(file) : './drawing_scripts.js');
  const entry = scripts[name];
  if (!entry) throw new Error(`no drawing script ${name}`);
  const [width, height, , draw] = entry;
  const CK = await require(path.join(bin, 'canvaskit.js'))({ locateFile: (f) => path.join(bin, f) });
  const surface = CK.MakeSurface(width, height);
  const canvas = surface.getCanvas();
  const allocations = [];
  // Copies numbers into new memory of the library's as the typed array kind lays them out;
  // kept memory is the library's to free (a call takes it over), the rest is freed at the end.
  const copy = (Kind, values, keep) => {
    const at = CK._malloc(Kind.BYTES_PER_ELEMENT * values.length);
    new Kind(CK.HEAPU8.buffer, at, values.length).set(values);
    if (!keep) allocations.push(at);
    return at;
  };
  const env = {
    f32: (values) => copy(Float32Array, values),
    u8: (values) => copy(Uint8Array, values),
    i32: (values) => copy(Int32Array, values),
    u32: (values) => copy(Uint32Array, values),
    give: (values) => copy(Uint8Array, values, true),
    kinds: { f32: Float32Array, u32: Uint32Array, u16: Uint16Array, u8: Uint8Array },
    put(kind, at, values) { new this.kinds[kind](CK.HEAPU8.buffer, at, values.length).set(values); },
    get(kind, at, count) { return Array.from(new this.kinds[kind](CK.HEAPU8.buffer, at, count)); },
    // The font text scripts draw with, read when a script asks for it.
    get font() { return fs.readFileSync('/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf'); },
  };
  draw(CK, canvas, env);
  surface.flush();
  const info = { width, height, colorType: CK.ColorType.RGBA_8888, alphaType: CK.AlphaType.Unpremul,
    colorSpace: CK.ColorSpace.SRGB };
  const pixels = canvas.readPixels(0, 0, info);
  for (const at of allocations) CK._free(at);
  fs.writeFileSync(out, Buffer.from(pixels.buffer, pixels.byteOffset, pixels.byteLength));
  surface.delete();
})().catch((e) => {
  console.error(e);
  process.exit(1);
});
