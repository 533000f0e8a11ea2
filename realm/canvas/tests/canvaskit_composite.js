// The composite scene of canvas_composite_tests.cpp drawn by Skia's CanvasKit (the npm build
// in third_party, run by node): an opaque blue square, then a translucent red disc over its
// corner under the given blend mode, painted either with a colour or with a gradient at a global
// alpha of 0.75, or as an opaque red disc at a global alpha of 0.75 casting a green shadow (blurred
// or hard) drawn under the same blend mode first, as CanvasKit's own 2D canvas draws shadows
// (the shadow colour at the global alpha, through a blur mask of sigma blur / 2). Usage:
//   node canvaskit_composite.js <blend mode name> <colour|gradient|shadow|hardShadow> <output file>
// writes 64 × 64 premultiplied RGBA bytes.
'use strict';

const fs = require('fs');
const path = require('path');

const thirdParty = process.env.TARVO_THIRD_PARTY || path.join(__dirname, '..', '..', '..', 'third_party');
const bin = path.join(thirdParty, 'canvaskit-wasm@0.42.0', 'bin');

async function main() {
  const [mode, paint, out] = process.argv.slice(2);
  const CK = await require(path.join(bin, 'canvaskit.js'))({ locateFile: (f) => path.join(bin, f) });
  if (!mode || !out || !(mode in CK.BlendMode) || !['colour', 'gradient', 'shadow', 'hardShadow'].includes(paint)) {
    process.stderr.write('usage: canvaskit_composite.js <SrcIn|SrcOut|DstIn|DstATop|Src|...> <colour|gradient|shadow|hardShadow> <output file>\n');
    process.exit(2);
  }
  const surface = CK.MakeSurface(64, 64);
  const c = surface.getCanvas();
  c.clear(CK.TRANSPARENT);
  const square = new CK.Paint();
  square.setColor(CK.Color(0, 0, 255, 1));
  c.drawRect(CK.XYWHRect(4, 4, 36, 36), square);
  const disc = new CK.Paint();
  if (paint === 'colour') {
    disc.setColor(CK.Color(255, 0, 0, 0.75));
  } else if (paint === 'shadow' || paint === 'hardShadow') {
    // Shadow [0, 160, 0, 0.8, blur, -10, 8] under a global alpha of 0.75.
    const blur = paint === 'shadow' ? 4 : 0;
    const shadow = new CK.Paint();
    shadow.setColor(CK.Color(0, 160, 0, 0.8 * 0.75));
    shadow.setAntiAlias(true);
    shadow.setBlendMode(CK.BlendMode[mode]);
    if (blur > 0) shadow.setMaskFilter(CK.MaskFilter.MakeBlur(CK.BlurStyle.Normal, blur / 2, false));
    c.drawCircle(40 - 10, 40 + 8, 18, shadow);
    disc.setColor(CK.Color(255, 0, 0, 0.75));
  } else {
    disc.setShader(CK.Shader.MakeLinearGradient([22, 22], [58, 58], [CK.Color4f(1, 0, 0, 1), CK.Color4f(1, 0.5, 0, 1)],
                                                [0, 1], CK.TileMode.Clamp));
    disc.setAlphaf(0.75);
  }
  disc.setAntiAlias(true);
  disc.setBlendMode(CK.BlendMode[mode]);
  c.drawCircle(40, 40, 18, disc);
  surface.flush();
  const pixels = surface.makeImageSnapshot().readPixels(0, 0, {
    width: 64, height: 64, colorType: CK.ColorType.RGBA_8888, alphaType: CK.AlphaType.Premul,
    colorSpace: CK.ColorSpace.SRGB,
  });
  fs.writeFileSync(out, Buffer.from(pixels.buffer, pixels.byteOffset, pixels.byteLength));
}

main().catch((e) => {
  process.stderr.write(String(e && e.stack || e) + '\n');
  process.exit(1);
});
