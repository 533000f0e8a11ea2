// The plain Gaussian blur drawn by Skia's CanvasKit (the npm build in third_party, run by
// node): an image drawn at the origin of a cleared surface through a paint carrying a blur
// image filter of equal sigmas and decal edges. Usage:
//   node canvaskit_blur.js <source.raw> <width> <height> <sigma> <output file>
// reads and writes width × height premultiplied RGBA bytes.
'use strict';

const fs = require('fs');
const path = require('path');

const thirdParty = process.env.TARVO_THIRD_PARTY || path.join(__dirname, '..', '..', '..', '..', 'third_party');
const bin = path.join(thirdParty, 'canvaskit-wasm@0.42.0', 'bin');

async function main() {
  const [source, width, height, sigma, out] = process.argv.slice(2);
  const w = Number(width), h = Number(height), s = Number(sigma);
  if (!out || !(w > 0) || !(h > 0) || !(s >= 0)) {
    process.stderr.write('usage: canvaskit_blur.js <source.raw> <width> <height> <sigma> <output file>\n');
    process.exit(2);
  }
  const CK = await require(path.join(bin, 'canvaskit.js'))({ locateFile: (f) => path.join(bin, f) });
  const info = {
    width: w, height: h, colorType: CK.ColorType.RGBA_8888, alphaType: CK.AlphaType.Premul,
    colorSpace: CK.ColorSpace.SRGB,
  };
  const image = CK.MakeImage(info, new Uint8Array(fs.readFileSync(source)), w * 4);
  const surface = CK.MakeSurface(w, h);
  const canvas = surface.getCanvas();
  canvas.clear(CK.TRANSPARENT);
  const paint = new CK.Paint();
  paint.setImageFilter(CK.ImageFilter.MakeBlur(s, s, CK.TileMode.Decal, null));
  canvas.drawImage(image, 0, 0, paint);
  surface.flush();
  const pixels = surface.makeImageSnapshot().readPixels(0, 0, info);
  fs.writeFileSync(out, Buffer.from(pixels.buffer, pixels.byteOffset, pixels.byteLength));
}

main().catch((e) => {
  process.stderr.write(String(e && e.stack || e) + '\n');
  process.exit(1);
});
