// Shadows drawn by Skia's CanvasKit (the npm build in third_party, run by node) with
// canvas.drawShadow on white, for mesh_shadow_pixels_test.cpp. Usage:
//   node canvaskit_mesh_shadows.js '<scene as JSON>' <output file>
// where the scene names its shape (card, disc or pill) and gives the canvas matrix (nine
// numbers), the plane, the light, its radius, the ambient and spot colours (ARGB words) and the
// flags; writes width × height RGBA bytes (unpremultiplied; the results are opaque).
'use strict';

const fs = require('fs');
const path = require('path');

const thirdParty = process.env.TARVO_THIRD_PARTY || path.join(__dirname, '..', '..', '..', '..', 'third_party');
const bin = path.join(thirdParty, 'canvaskit-wasm@0.42.0', 'bin');

const shapes = {
  card: (CK) => CK.Path.MakeFromSVGString('M20 20 H100 V70 H20 Z'),
  disc: (CK) => { const b = new CK.PathBuilder(); b.addCircle(60, 45, 28); return b.detach(); },
  pill: (CK) => { const b = new CK.PathBuilder(); b.addRRect(CK.RRectXY(CK.LTRBRect(20, 25, 100, 65), 14, 14)); return b.detach(); },
};

function color(CK, argb) {
  return CK.Color((argb >>> 16) & 255, (argb >>> 8) & 255, argb & 255, ((argb >>> 24) & 255) / 255);
}

async function main() {
  const [json, out] = process.argv.slice(2);
  const scene = JSON.parse(json || 'null');
  if (!scene || !shapes[scene.shape] || !out) {
    process.stderr.write('usage: canvaskit_mesh_shadows.js <scene JSON> <output file>\n');
    process.exit(2);
  }
  const CK = await require(path.join(bin, 'canvaskit.js'))({ locateFile: (f) => path.join(bin, f) });
  const surface = CK.MakeSurface(scene.width, scene.height);
  const c = surface.getCanvas();
  c.clear(CK.WHITE);
  c.concat(scene.matrix);
  c.drawShadow(shapes[scene.shape](CK), scene.plane, scene.light, scene.radius, color(CK, scene.ambient),
    color(CK, scene.spot), scene.flags);
  surface.flush();
  const pixels = surface.makeImageSnapshot().readPixels(0, 0, {
    width: scene.width, height: scene.height, colorType: CK.ColorType.RGBA_8888, alphaType: CK.AlphaType.Unpremul,
    colorSpace: CK.ColorSpace.SRGB,
  });
  fs.writeFileSync(out, Buffer.from(pixels.buffer, pixels.byteOffset, pixels.byteLength));
}

main().catch((e) => {
  process.stderr.write(String(e && e.stack || e) + '\n');
  process.exit(1);
});
