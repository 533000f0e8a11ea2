// The fidelity scenes drawn by Skia's CanvasKit (the npm build in third_party, run by node):
// the same calls fidelity_test.cpp makes through our canvas. Usage:
//   node canvaskit_scenes.js <scene> <output file>
// writes width × height RGBA bytes (unpremultiplied; the scenes are opaque).
'use strict';

const fs = require('fs');
const path = require('path');

const thirdParty = process.env.TARVO_THIRD_PARTY || path.join(__dirname, '..', '..', '..', '..', 'third_party');
const bin = path.join(thirdParty, 'canvaskit-wasm@0.42.0', 'bin');

function color(CK, argb) {
  return CK.Color((argb >>> 16) & 255, (argb >>> 8) & 255, argb & 255, ((argb >>> 24) & 255) / 255);
}

function fill(CK, argb, aa = true) {
  const p = new CK.Paint();
  p.setColor(color(CK, argb));
  p.setAntiAlias(aa);
  return p;
}

function checkerboard(CK, c, r, cell) {
  const dark = fill(CK, 0xff203040, false), light = fill(CK, 0xfff0e0a0, false);
  const nx = Math.floor((r[2] - r[0]) / cell), ny = Math.floor((r[3] - r[1]) / cell);
  for (let y = 0; y < ny; ++y)
    for (let x = 0; x < nx; ++x)
      c.drawRect(CK.XYWHRect(r[0] + x * cell, r[1] + y * cell, cell, cell), (x + y) % 2 ? dark : light);
}

const scenes = {
  // The blur_tiles golden's clamp cell: a checkerboard layer bounded to its cell, blurred
  // with clamp tiling, under a clip 7 units wider, at a 1.25 scale.
  clampBlur: [80, 80, (CK, c) => {
    c.clear(CK.WHITE);
    c.scale(1.25, 1.25);
    const cell = CK.XYWHRect(10, 10, 40, 40);
    c.save();
    c.clipRect(CK.LTRBRect(3, 3, 57, 57), CK.ClipOp.Intersect, false);
    const layer = new CK.Paint();
    layer.setImageFilter(CK.ImageFilter.MakeBlur(3, 3, CK.TileMode.Clamp, null));
    c.saveLayer(layer, cell);
    checkerboard(CK, c, cell, 8);
    c.restore();
    c.restore();
  }],
  // The backdrop_blur golden.
  backdrop: [200, 150, (CK, c) => {
    c.clear(CK.WHITE);
    for (let i = 0; i < 10; ++i) c.drawRect(CK.XYWHRect(i * 20, 0, 10, 150), fill(CK, i % 2 ? 0xff007aff : 0xffff9500));
    c.drawCircle(100, 75, 35, fill(CK, 0xff34c759));
    const panel = CK.LTRBRect(30, 40, 170, 110);
    c.save();
    c.rotate(4, 100, 75);
    c.clipRect(panel, CK.ClipOp.Intersect, true);
    c.saveLayer(null, panel, CK.ImageFilter.MakeBlur(6, 6, CK.TileMode.Clamp, null), 0, CK.TileMode.Clamp);
    c.drawRect(panel, fill(CK, 0x4dffffff));
    c.restore();
    c.restore();
  }],
  // A rounded rect and a ring with the solid blur style: the shape at full strength plus
  // the blur outside it.
  solidBlur: [160, 100, (CK, c) => {
    c.clear(CK.WHITE);
    const p = fill(CK, 0xffd54a3a);
    p.setMaskFilter(CK.MaskFilter.MakeBlur(CK.BlurStyle.Solid, 5, true));
    c.drawRRect(CK.RRectXY(CK.LTRBRect(20, 20, 70, 80), 10, 10), p);
    const ring = fill(CK, 0xff3a7bd5);
    ring.setStyle(CK.PaintStyle.Stroke);
    ring.setStrokeWidth(6);
    ring.setMaskFilter(CK.MaskFilter.MakeBlur(CK.BlurStyle.Solid, 3, true));
    c.drawCircle(115, 50, 25, ring);
  }],
  // Hairlines (width 0) and one-pixel strokes at 0°, 30° and 45°, a hairline circle and a
  // half-pixel stroke.
  hairlines: [160, 120, (CK, c) => {
    c.clear(CK.WHITE);
    const hair = fill(CK, 0xff202020), one = fill(CK, 0xff3a7bd5), half = fill(CK, 0xffd54a3a);
    for (const p of [hair, one, half]) p.setStyle(CK.PaintStyle.Stroke);
    hair.setStrokeWidth(0);
    one.setStrokeWidth(1);
    half.setStrokeWidth(0.5);
    [0, 30, 45].forEach((deg, i) => {
      const a = deg * Math.PI / 180, x = 10 + i * 50, y = 60;
      c.drawLine(x, y, x + 40 * Math.cos(a), y - 40 * Math.sin(a), hair);
      c.drawLine(x, y + 10, x + 40 * Math.cos(a), y + 10 + 40 * Math.sin(a), one);
    });
    c.drawCircle(80, 30, 20, hair);
    c.drawLine(10, 110, 150, 100, half);
  }],
  // Rounded rects without anti-aliasing whose edges lie on pixel centres.
  aliasedRRect: [100, 60, (CK, c) => {
    c.clear(CK.WHITE);
    const p = fill(CK, 0xff34c759, false);
    c.drawRRect(CK.RRectXY(CK.LTRBRect(10.5, 10.5, 40.5, 50.5), 6, 6), p);
    c.drawRRect(CK.RRectXY(CK.LTRBRect(50.5, 9.5, 89.5, 30.5), 4, 8), p);
  }],
  // A one-pixel checker of 64 × 64 drawn at 24 × 24 and at 40 × 16 with linear mipmaps.
  mipmapChecker: [80, 40, (CK, c) => {
    c.clear(CK.WHITE);
    const size = 64, bytes = new Uint8Array(size * size * 4);
    for (let y = 0; y < size; ++y)
      for (let x = 0; x < size; ++x) {
        const v = (x + y) % 2 ? 0x20 : 0xf0, o = 4 * (y * size + x);
        bytes[o] = v; bytes[o + 1] = v; bytes[o + 2] = (x >> 3) % 2 ? 0xff : v; bytes[o + 3] = 255;
      }
    const image = CK.MakeImage({ width: size, height: size, colorType: CK.ColorType.RGBA_8888,
      alphaType: CK.AlphaType.Premul, colorSpace: CK.ColorSpace.SRGB }, bytes, size * 4);
    const paint = new CK.Paint();
    c.drawImageRectOptions(image, CK.XYWHRect(0, 0, size, size), CK.XYWHRect(4, 4, 24, 24),
                           CK.FilterMode.Linear, CK.MipmapMode.Linear, paint);
    c.drawImageRectOptions(image, CK.XYWHRect(0, 0, size, size), CK.XYWHRect(34, 10, 40, 16),
                           CK.FilterMode.Linear, CK.MipmapMode.Linear, paint);
  }],
  // Dashes on a circle and on a cubic: where each dash starts along the curve.
  dashedCircle: [200, 110, (CK, c) => {
    c.clear(CK.WHITE);
    const p = fill(CK, 0xff202020);
    p.setStyle(CK.PaintStyle.Stroke);
    p.setStrokeWidth(3);
    p.setPathEffect(CK.PathEffect.MakeDash([9, 5], 0));
    c.drawCircle(55, 55, 45, p);
    const path = new CK.PathBuilder();
    path.moveTo(110, 95);
    path.cubicTo(120, 0, 190, 120, 195, 10);
    c.drawPath(path.detach(), p);
  }],
  // Dashes round a rounded rect's path, a turned oval with a phase and an arc at twice the
  // scale.
  dashedArcs: [200, 120, (CK, c) => {
    c.clear(CK.WHITE);
    const border = fill(CK, 0xff2050a0);
    border.setStyle(CK.PaintStyle.Stroke);
    border.setStrokeWidth(2);
    border.setPathEffect(CK.PathEffect.MakeDash([6, 6], 0));
    const rounded = new CK.PathBuilder();
    rounded.addRRect(CK.RRectXY(CK.LTRBRect(10, 10, 90, 70), 14, 14));
    c.drawPath(rounded.detach(), border);
    const ring = fill(CK, 0xff202020);
    ring.setStyle(CK.PaintStyle.Stroke);
    ring.setStrokeWidth(3);
    ring.setPathEffect(CK.PathEffect.MakeDash([9, 5], 2));
    c.save();
    c.rotate(15, 150, 35);
    c.drawOval(CK.LTRBRect(110, 10, 190, 60), ring);
    c.restore();
    const arc = fill(CK, 0xffa03020);
    arc.setStyle(CK.PaintStyle.Stroke);
    arc.setStrokeWidth(1.5);
    arc.setStrokeCap(CK.StrokeCap.Round);
    arc.setPathEffect(CK.PathEffect.MakeDash([5, 3], 0));
    c.save();
    c.scale(2, 2);
    c.drawArc(CK.LTRBRect(50, 38, 95, 58), 30, 200, false, arc);
    c.restore();
  }],
  // Zigzags of lines under each cap and join, dashed with a phase.
  dashedStrokes: [210, 150, (CK, c) => {
    c.clear(CK.WHITE);
    const caps = [CK.StrokeCap.Butt, CK.StrokeCap.Round, CK.StrokeCap.Square];
    const joins = [CK.StrokeJoin.Miter, CK.StrokeJoin.Round, CK.StrokeJoin.Bevel];
    for (let row = 0; row < 3; ++row)
      for (let col = 0; col < 3; ++col) {
        const p = fill(CK, 0xff203040);
        p.setStyle(CK.PaintStyle.Stroke);
        p.setStrokeWidth(7);
        p.setStrokeCap(caps[row]);
        p.setStrokeJoin(joins[col]);
        p.setPathEffect(CK.PathEffect.MakeDash([18, 9], 3));
        const x = 15 + col * 65, y = 15 + row * 45;
        const path = new CK.PathBuilder();
        path.moveTo(x, y + 25);
        path.lineTo(x + 18, y);
        path.lineTo(x + 36, y + 25);
        path.lineTo(x + 52, y + 5);
        c.drawPath(path.detach(), p);
      }
  }],
  // A clamp blur whose layer bounds lie well inside the canvas: the clamped edges reach 3σ
  // past the bounds and stop there.
  clampBlurBounds: [120, 100, (CK, c) => {
    c.clear(CK.WHITE);
    const cell = CK.XYWHRect(30, 25, 48, 40);
    const layer = new CK.Paint();
    layer.setImageFilter(CK.ImageFilter.MakeBlur(2, 2, CK.TileMode.Clamp, null));
    c.saveLayer(layer, cell);
    checkerboard(CK, c, cell, 8);
    c.restore();
    c.save();
    c.scale(1.25, 1.25);
    const small = CK.XYWHRect(8, 60, 24, 16);
    c.saveLayer(layer, small);
    checkerboard(CK, c, small, 4);
    c.restore();
    c.restore();
  }],
  // A one-texel checker of 256 × 256 drawn with nearest sampling at 50 × 50 and 64 × 40:
  // texel centres that fall exactly on a pixel boundary.
  nearestDownscale: [120, 60, (CK, c) => {
    c.clear(CK.WHITE);
    const size = 256, bytes = new Uint8Array(size * size * 4);
    for (let y = 0; y < size; ++y)
      for (let x = 0; x < size; ++x) {
        const v = (x + y) % 2 ? 0x00 : 0xff, o = 4 * (y * size + x);
        bytes[o] = v; bytes[o + 1] = (x * 7) & 255; bytes[o + 2] = (y * 5) & 255; bytes[o + 3] = 255;
      }
    const image = CK.MakeImage({ width: size, height: size, colorType: CK.ColorType.RGBA_8888,
      alphaType: CK.AlphaType.Premul, colorSpace: CK.ColorSpace.SRGB }, bytes, size * 4);
    const paint = new CK.Paint();
    c.drawImageRectOptions(image, CK.XYWHRect(0, 0, size, size), CK.XYWHRect(5, 5, 50, 50),
                           CK.FilterMode.Nearest, CK.MipmapMode.None, paint);
    c.drawImageRectOptions(image, CK.XYWHRect(0, 0, size, size), CK.XYWHRect(60, 10, 64, 40),
                           CK.FilterMode.Nearest, CK.MipmapMode.None, paint);
  }],
  // Hairline circles of several radii, centred on and off pixel centres.
  hairlineCircles: [140, 110, (CK, c) => {
    c.clear(CK.WHITE);
    const hair = fill(CK, 0xff202020);
    hair.setStyle(CK.PaintStyle.Stroke);
    hair.setStrokeWidth(0);
    c.drawCircle(30, 30, 20, hair);
    c.drawCircle(85.5, 35.5, 28, hair);
    c.drawCircle(30.3, 80.7, 12.4, hair);
    c.drawCircle(95, 80, 6, hair);
    c.drawCircle(120, 85, 15.5, hair);
  }],
  // Filtered layers under a clip that lies below all of their draws: an offset, a drop
  // shadow and a translating transform move the draws into it.
  damageClipFilters: [120, 200, (CK, c) => {
    c.clear(CK.WHITE);
    c.clipRect(CK.LTRBRect(10, 110, 110, 190), CK.ClipOp.Intersect, false);
    const moved = new CK.Paint();
    moved.setImageFilter(CK.ImageFilter.MakeOffset(0, 100, null));
    c.saveLayer(moved);
    checkerboard(CK, c, CK.XYWHRect(10, 10, 48, 40), 8);
    c.restore();
    const shadowed = new CK.Paint();
    shadowed.setImageFilter(CK.ImageFilter.MakeDropShadow(4, 100, 2, 2, CK.Color(0, 0, 255, 0.5), null));
    c.saveLayer(shadowed);
    c.drawCircle(85, 40, 18, fill(CK, 0xffe03020));
    c.restore();
    const transformed = new CK.Paint();
    transformed.setImageFilter(
        CK.ImageFilter.MakeMatrixTransform(CK.Matrix.translated(0, 130), { filter: CK.FilterMode.Nearest }, null));
    c.saveLayer(transformed);
    c.drawRect(CK.LTRBRect(20, 20, 100, 50), fill(CK, 0x8040c040));
    c.restore();
  }],
};

// fidelity_test.cpp's ramp image: 32 × 32 ramps and a 4-texel checker, opaque.
function rampImage(CK) {
  const size = 32, bytes = new Uint8Array(size * size * 4);
  for (let y = 0; y < size; ++y)
    for (let x = 0; x < size; ++x) {
      const o = 4 * (y * size + x);
      bytes[o] = (x * 23 + y * 7) & 255; bytes[o + 1] = (x * 5 + y * 29) & 255;
      bytes[o + 2] = ((x >> 2) + (y >> 2)) % 2 ? 230 : 20; bytes[o + 3] = 255;
    }
  return CK.MakeImage({ width: size, height: size, colorType: CK.ColorType.RGBA_8888,
    alphaType: CK.AlphaType.Premul, colorSpace: CK.ColorSpace.SRGB }, bytes, size * 4);
}

// The ramp image into a rectangle (upscaled) or turned 30° about the centre; draw(image, src, dst).
function upscaledRamp(CK, c, draw) {
  c.clear(CK.WHITE);
  draw(rampImage(CK), CK.XYWHRect(0, 0, 32, 32), CK.XYWHRect(3.5, 2.25, 90, 70));
}
function turnedRamp(CK, c, draw) {
  c.clear(CK.WHITE);
  c.save();
  c.rotate(30, 50, 50);
  draw(rampImage(CK), CK.XYWHRect(0, 0, 32, 32), CK.XYWHRect(10, 10, 80, 80));
  c.restore();
}

const linear = (CK, c) => (i, s, d) => c.drawImageRectOptions(i, s, d, CK.FilterMode.Linear, CK.MipmapMode.None, null);
const mitchell = (CK, c) => (i, s, d) => c.drawImageRectCubic(i, s, d, 1 / 3, 1 / 3, null);
scenes.bilinearUpscale = [100, 80, (CK, c) => upscaledRamp(CK, c, linear(CK, c))];
scenes.rotatedBilinear = [100, 100, (CK, c) => turnedRamp(CK, c, linear(CK, c))];
scenes.bicubicUpscale = [100, 80, (CK, c) => upscaledRamp(CK, c, mitchell(CK, c))];
scenes.rotatedBicubic = [100, 100, (CK, c) => turnedRamp(CK, c, mitchell(CK, c))];

async function main() {
  const [name, out] = process.argv.slice(2);
  const scene = scenes[name];
  if (!scene || !out) {
    process.stderr.write(`usage: canvaskit_scenes.js <${Object.keys(scenes).join('|')}> <output file>\n`);
    process.exit(2);
  }
  const CK = await require(path.join(bin, 'canvaskit.js'))({ locateFile: (f) => path.join(bin, f) });
  const [w, h, draw] = scene;
  const surface = CK.MakeSurface(w, h);
  draw(CK, surface.getCanvas());
  surface.flush();
  const image = surface.makeImageSnapshot();
  const pixels = image.readPixels(0, 0, {
    width: w, height: h, colorType: CK.ColorType.RGBA_8888, alphaType: CK.AlphaType.Unpremul,
    colorSpace: CK.ColorSpace.SRGB,
  });
  fs.writeFileSync(out, Buffer.from(pixels.buffer, pixels.byteOffset, pixels.byteLength));
}

main().catch((e) => {
  process.stderr.write(String(e && e.stack || e) + '\n');
  process.exit(1);
});
