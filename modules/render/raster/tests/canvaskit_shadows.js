// Shadows drawn by Skia's CanvasKit (the npm build in third_party, run by node) with
// canvas.drawShadow under the opaque occluder: the scenes of analytic_shadow_pixels_test.cpp. Usage:
//   node canvaskit_shadows.js <scene> <output file>
// writes width × height RGBA bytes (unpremultiplied; the scenes are opaque).
'use strict';

const fs = require('fs');
const path = require('path');

const thirdParty = process.env.TARVO_THIRD_PARTY || path.join(__dirname, '..', '..', '..', '..', 'third_party');
const bin = path.join(thirdParty, 'canvaskit-wasm@0.42.0', 'bin');

const W = 200, H = 160;
const light = [100, -200, 600], lightRadius = 60, height = 16;

function circle(CK) {
  const p = new CK.PathBuilder();
  p.addOval(CK.XYWHRect(60, 40, 80, 80));
  return p.detach();
}
function rrect(CK) {
  const p = new CK.PathBuilder();
  p.addRRect(CK.RRectXY(CK.XYWHRect(40, 40, 120, 80), 16, 16));
  return p.detach();
}

const scenes = {
  circleAmbient: [circle, 0x4d000000, 0],
  circleSpot: [circle, 0, 0x80000000],
  rrectAmbient: [rrect, 0x4d000000, 0],
  rrectSpot: [rrect, 0, 0x80000000],
};

function color(CK, argb) {
  return CK.Color((argb >>> 16) & 255, (argb >>> 8) & 255, argb & 255, ((argb >>> 24) & 255) / 255);
}

async function main() {
  const [name, out] = process.argv.slice(2);
  const scene = scenes[name];
  if (!scene || !out) {
    process.stderr.write(`usage: canvaskit_shadows.js <${Object.keys(scenes).join('|')}> <output file>\n`);
    process.exit(2);
  }
  const CK = await require(path.join(bin, 'canvaskit.js'))({ locateFile: (f) => path.join(bin, f) });
  const [shape, ambient, spot] = scene;
  const surface = CK.MakeSurface(W, H);
  const c = surface.getCanvas();
  c.clear(CK.WHITE);
  c.drawShadow(shape(CK), [0, 0, height], light, lightRadius, color(CK, ambient), color(CK, spot), 0);
  // The opaque occluder over its shadow.
  const card = new CK.Paint();
  card.setColor(color(CK, 0xffdde3ea));
  card.setAntiAlias(true);
  c.drawPath(shape(CK), card);
  surface.flush();
  const pixels = surface.makeImageSnapshot().readPixels(0, 0, {
    width: W, height: H, colorType: CK.ColorType.RGBA_8888, alphaType: CK.AlphaType.Unpremul,
    colorSpace: CK.ColorSpace.SRGB,
  });
  fs.writeFileSync(out, Buffer.from(pixels.buffer, pixels.byteOffset, pixels.byteLength));
}

main().catch((e) => {
  process.stderr.write(String(e && e.stack || e) + '\n');
  process.exit(1);
});
