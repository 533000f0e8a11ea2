// Runs one of drawing_scripts.js on Skia's CanvasKit (the npm build in third_party, run by node)
// and writes its pixels, width × height RGBA bytes, not premultiplied. Usage:
//   node drawing_scripts_canvaskit.js <script> <output file> [scripts file, drawing_scripts.js when left out]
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
  const env = {
    f32(values) {
      const at = CK._malloc(4 * values.length);
      CK.HEAPF32.set(values, at / 4);
      allocations.push(at);
      return at;
    },
    u8(values) {
      const at = CK._malloc(values.length);
      CK.HEAPU8.set(values, at);
      allocations.push(at);
      return at;
    },
    i32(values) {
      const at = CK._malloc(4 * values.length);
      CK.HEAP32.set(values, at / 4);
      allocations.push(at);
      return at;
    },
    u32(values) {
      const at = CK._malloc(4 * values.length);
      CK.HEAPU32.set(values, at / 4);
      allocations.push(at);
      return at;
    },
    // Memory the library takes over: the call that receives it frees it.
    give(values) {
      const at = CK._malloc(values.length);
      CK.HEAPU8.set(values, at);
      return at;
    },
    kinds: { f32: Float32Array, u32: Uint32Array, u16: Uint16Array, u8: Uint8Array },
    put(kind, at, values) { new this.kinds[kind](CK.HEAPU8.buffer, at, values.length).set(values); },
    get(kind, at, count) { return Array.from(new this.kinds[kind](CK.HEAPU8.buffer, at, count)); },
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
