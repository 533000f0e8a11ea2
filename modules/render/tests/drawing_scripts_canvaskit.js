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
  const { env, free } = require('./canvaskit_script_env.js')(CK);
  draw(CK, canvas, env);
  surface.flush();
  const info = { width, height, colorType: CK.ColorType.RGBA_8888, alphaType: CK.AlphaType.Unpremul,
    colorSpace: CK.ColorSpace.SRGB };
  const pixels = canvas.readPixels(0, 0, info);
  free();
  fs.writeFileSync(out, Buffer.from(pixels.buffer, pixels.byteOffset, pixels.byteLength));
  surface.delete();
})().catch((e) => {
  console.error(e);
  process.exit(1);
});
