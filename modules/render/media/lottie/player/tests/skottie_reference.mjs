// Renders one frame of a Lottie file with the reference player (CanvasKit's Skottie) and
// writes it as premultiplied RGBA rows: node skottie_reference.mjs <canvaskit.js> <file> <t> <w> <h> <out>
import { readFileSync, writeFileSync } from 'node:fs';
import { createRequire } from 'node:module';

const [canvasKitPath, file, t, width, height, out] = process.argv.slice(2);
const require = createRequire(import.meta.url);
const CanvasKitInit = require(canvasKitPath);
const CanvasKit = await CanvasKitInit({ locateFile: (name) => canvasKitPath.replace(/[^/]*$/, name) });
const animation = CanvasKit.MakeAnimation(readFileSync(file, 'utf8'));
if (!animation) throw new Error(`the reference player refused ${file}`);
const w = Number(width), h = Number(height);
const surface = CanvasKit.MakeSurface(w, h);
const canvas = surface.getCanvas();
canvas.clear(CanvasKit.TRANSPARENT);
animation.seek(Number(t));
animation.render(canvas, CanvasKit.LTRBRect(0, 0, w, h));
surface.flush();
const pixels = canvas.readPixels(0, 0, {
  width: w, height: h, colorType: CanvasKit.ColorType.RGBA_8888,
  alphaType: CanvasKit.AlphaType.Premul, colorSpace: CanvasKit.ColorSpace.SRGB,
});
writeFileSync(out, pixels);
animation.delete();
surface.delete();
