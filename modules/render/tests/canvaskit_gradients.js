// The gradient boxes of the decoration golden drawn by Skia's CanvasKit (the npm build in
// third_party, run by node): a linear, a radial and a sweep gradient, each filling its box on
// a cleared surface. Usage:
//   node canvaskit_gradients.js <width> <height> <output file>
// writes width × height premultiplied RGBA bytes. The boxes and stops are those of
// decoration_pixel_tests.cpp (gradientBoxes).
'use strict';

const fs = require('fs');
const path = require('path');

const thirdParty = process.env.TARVO_THIRD_PARTY || path.join(__dirname, '..', '..', '..', 'third_party');
const bin = path.join(thirdParty, 'canvaskit-wasm@0.42.0', 'bin');

async function main() {
  const [width, height, out] = process.argv.slice(2);
  const w = Number(width), h = Number(height);
  if (!out || !(w > 0) || !(h > 0)) {
    process.stderr.write('usage: canvaskit_gradients.js <width> <height> <output file>\n');
    process.exit(2);
  }
  const CK = await require(path.join(bin, 'canvaskit.js'))({ locateFile: (f) => path.join(bin, f) });
  const info = {
    width: w, height: h, colorType: CK.ColorType.RGBA_8888, alphaType: CK.AlphaType.Premul,
    colorSpace: CK.ColorSpace.SRGB,
  };
  const surface = CK.MakeSurface(w, h);
  const canvas = surface.getCanvas();
  canvas.clear(CK.TRANSPARENT);
  const colors = [CK.Color4f(1, 0.1, 0.1, 1), CK.Color4f(1, 0.9, 0.2, 1), CK.Color4f(0.1, 0.3, 1, 1)];
  const positions = [0, 0.4, 1];
  const boxes = [
    [10, 10, 90, 80, CK.Shader.MakeLinearGradient([10, 10], [100, 90], colors, positions, CK.TileMode.Clamp)],
    [110, 10, 90, 80, CK.Shader.MakeRadialGradient([155, 50], 40, colors, positions, CK.TileMode.Clamp)],
    [210, 10, 90, 80, CK.Shader.MakeSweepGradient(255, 50, colors, positions, CK.TileMode.Clamp, null, 0, 0, 360)],
  ];
  for (const [x, y, bw, bh, shader] of boxes) {
    const paint = new CK.Paint();
    paint.setAntiAlias(true);
    paint.setShader(shader);
    canvas.drawRect(CK.XYWHRect(x, y, bw, bh), paint);
  }
  surface.flush();
  const pixels = surface.makeImageSnapshot().readPixels(0, 0, info);
  fs.writeFileSync(out, Buffer.from(pixels.buffer, pixels.byteOffset, pixels.byteLength));
}

main().catch((e) => {
  process.stderr.write(String(e && e.stack || e) + '\n');
  process.exit(1);
});
