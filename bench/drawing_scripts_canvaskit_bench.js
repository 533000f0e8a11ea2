// The reference side of drawing_scripts_bench: Skia's CanvasKit (the npm build in third_party,
// run by node) on its CPU backend draws every script of the given files, as the benchmark does on
// ours, and prints per file the nanoseconds of one pass over its scripts as JSON. A pass draws each
// script into a fresh surface of its size and reads the pixels back (both sides deliver pixels).
//   node drawing_scripts_canvaskit_bench.js <passes> <scripts file> ...
'use strict';

const path = require('path');

const thirdParty = process.env.TARVO_THIRD_PARTY || path.join(__dirname, '..', 'third_party');
const bin = path.join(thirdParty, 'canvaskit-wasm@0.42.0', 'bin');
const scriptsDir = path.join(__dirname, '..', 'modules', 'render', 'tests');

(async () => {
  const [passesText, ...files] = process.argv.slice(2);
  const passes = Number(passesText);
  const CK = await require(path.join(bin, 'canvaskit.js'))({ locateFile: (f) => path.join(bin, f) });
  const { env, free } = require(path.join(scriptsDir, 'canvaskit_script_env.js'))(CK);
  const pass = (scripts) => {
    for (const name of Object.keys(scripts)) {
      const [width, height, , draw] = scripts[name];
      const surface = CK.MakeSurface(width, height);
      const canvas = surface.getCanvas();
      draw(CK, canvas, env);
      surface.flush();
      canvas.readPixels(0, 0, { width, height, colorType: CK.ColorType.RGBA_8888, alphaType: CK.AlphaType.Unpremul,
        colorSpace: CK.ColorSpace.SRGB });
      surface.delete();
      free();
    }
  };
  const out = {};
  for (const file of files) {
    const scripts = require(path.resolve(file));
    pass(scripts);  // warm-up
    const start = process.hrtime.bigint();
    for (let i = 0; i < passes; i++) pass(scripts);
    out[path.basename(file, '.js')] = Number(process.hrtime.bigint() - start) / passes;
  }
  process.stdout.write(JSON.stringify(out) + '\n');
})().catch((e) => {
  console.error(e);
  process.exit(1);
});
