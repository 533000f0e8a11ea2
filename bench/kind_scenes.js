// kind_scenes.cpp's scenes, one kind of draw each, on native Skia (@napi-rs/canvas, through its
// canvas 2D API) or on Skia's CanvasKit (wasm): the same sizes, shapes, colours, blend modes
// and sampling. Usage: node kind_scenes.js <skia|canvaskit> <width> <height> <frames> [scene]
// Prints one {"scene": …, "ms": median milliseconds of a frame, "frames": …} line per scene (or
// the one named), after two warm-up frames; each frame ends with a one-pixel read-back so its
// drawing has finished.
// With "serve" for <frames> and a scene, it draws that scene's two warm-up frames, then for
// each line of stdin holding a count n draws n frames and answers {"ms": [each frame's
// milliseconds]}, until stdin closes: the bench asks for a round between its own rounds, so
// both sides see the machine alike.
// Canvas 2D sampling: "low" is bilinear, "medium" bilinear with mipmaps, "high" Mitchell.
'use strict';

const path = require('path');
const { serveRounds, countIn, timedCalls } = require('./reference_serve.js');
const { decodedImage } = require('./skia_images.js');
const thirdParty = process.env.TARVO_THIRD_PARTY || path.join(__dirname, '..', 'third_party');

const cellColors = ['#007aff', '#ff9500', '#34c759', '#af52de'];
const stops = ['rgb(0,122,255)', 'rgb(255,148,0)', 'rgb(51,199,89)'];

function patternBytes(size) {
  const data = new Uint8Array(size * size * 4);
  for (let y = 0; y < size; ++y)
    for (let x = 0; x < size; ++x) {
      const o = 4 * (y * size + x), a = Math.atan2(y - size / 2 + 0.5, x - size / 2 + 0.5);
      data[o] = 127.5 + 127.5 * Math.cos(a);
      data[o + 1] = 127.5 + 127.5 * Math.cos(a + 2.0944);
      data[o + 2] = ((x >> 2) + (y >> 2)) % 2 === 0 ? 255 : 0;
      data[o + 3] = 255;
    }
  return data;
}

function eachCell(w, h, f) {
  for (let y = 0; y + 32 <= h; y += 32)
    for (let x = 0; x + 32 <= w; x += 32) f(x, y, (x / 32 + y / 32) % 4);
}

function starPoints(x, y) {
  const points = [];
  for (let i = 0; i < 5; ++i) {
    const a = -Math.PI / 2 + (i * 4 * Math.PI) / 5;
    points.push([x + 16 + 14 * Math.cos(a), y + 16 + 14 * Math.sin(a)]);
  }
  return points;
}

// Native Skia through the canvas 2D API. A layer is a canvas drawn back with its mode, as a page
// composites an offscreen layer; the sampled sources are decoded images, as a page's <img> or
// ImageBitmap is (skia_images.js: a canvas source costs a copy per draw that no page pays).
async function skiaScenes(w, h) {
  process.env.NAPI_RS_NATIVE_LIBRARY_PATH =
    path.join(thirdParty, '@napi-rs', 'canvas-linux-x64-gnu@1.2.1', 'skia.linux-x64-gnu.node');
  const canvasModule = require(path.join(thirdParty, '@napi-rs', 'canvas@1.2.1'));
  const { createCanvas } = canvasModule;
  const canvas = createCanvas(w, h);
  const ctx = canvas.getContext('2d');
  const layer = createCanvas(w, h);
  const image = (size) => decodedImage(canvasModule, patternBytes(size), size, size);
  const [small, medium, large] = await Promise.all([image(64), image(256), image(1024)]);
  const stripes = () => {
    ctx.fillStyle = '#ffffff';
    ctx.fillRect(0, 0, w, h);
    for (let i = 0; i < 8; ++i) {
      ctx.fillStyle = cellColors[i % 4];
      ctx.fillRect(0, (h * i) / 8, w, h / 16);
    }
  };
  const clear = () => {
    ctx.globalCompositeOperation = 'source-over';
    ctx.fillStyle = '#ffffff';
    ctx.fillRect(0, 0, w, h);
  };
  const cover = (img, quality) => {
    clear();
    ctx.imageSmoothingEnabled = true;
    ctx.imageSmoothingQuality = quality;
    ctx.drawImage(img, 0, 0, w, h);
  };
  const gradient = (g) => {
    clear();
    for (let i = 0; i < stops.length; ++i) g.addColorStop(i / (stops.length - 1), stops[i]);
    ctx.fillStyle = g;
    ctx.fillRect(0, 0, w, h);
  };
  const circles = (mode) => {
    stripes();
    eachCell(w, h, (x, y, k) => {
      ctx.globalCompositeOperation = mode;
      ctx.fillStyle = cellColors[(k + 1) % 4];
      ctx.beginPath();
      ctx.arc(x + 16, y + 16, 20, 0, 2 * Math.PI);
      ctx.fill();
    });
    ctx.globalCompositeOperation = 'source-over';
  };
  const stars = (rule, stroke) => {
    clear();
    eachCell(w, h, (x, y, k) => {
      ctx.beginPath();
      starPoints(x, y).forEach(([px, py], i) => (i ? ctx.lineTo(px, py) : ctx.moveTo(px, py)));
      ctx.closePath();
      if (stroke) {
        ctx.lineWidth = 2;
        ctx.strokeStyle = cellColors[k];
        ctx.stroke();
      } else {
        ctx.fillStyle = cellColors[k];
        ctx.fill(rule);
      }
    });
  };
  const scenes = {
    multiplyLayer: () => {
      stripes();
      const l = layer.getContext('2d');
      l.clearRect(0, 0, w, h);
      l.fillStyle = '#ffd0a0';
      l.fillRect(0, 0, w, h);
      l.fillStyle = '#5ac8fa';
      l.beginPath();
      l.arc(w / 2, h / 2, Math.min(w, h) / 3, 0, 2 * Math.PI);
      l.fill();
      ctx.globalCompositeOperation = 'multiply';
      ctx.drawImage(layer, 0, 0);
      ctx.globalCompositeOperation = 'source-over';
    },
    bicubicUpscale: () => cover(small, 'high'),
    sweepGradient: () => gradient(ctx.createConicGradient(0, w / 2, h / 2)),
    rotatedImage: () => {
      clear();
      ctx.save();
      ctx.translate(w / 2, h / 2);
      ctx.rotate(Math.PI / 6);
      ctx.imageSmoothingQuality = 'low';
      const reach = Math.hypot(w, h);
      ctx.drawImage(medium, -reach / 2, -reach / 2, reach, reach);
      ctx.restore();
    },
    rotatedBicubic: () => {
      clear();
      ctx.save();
      ctx.translate(w / 2, h / 2);
      ctx.rotate(Math.PI / 6);
      ctx.imageSmoothingQuality = 'high';
      const reach = Math.hypot(w, h);
      ctx.drawImage(medium, -reach / 2, -reach / 2, reach, reach);
      ctx.restore();
    },
    alphaGradient: () => {
      clear();
      const g = ctx.createLinearGradient(0, 0, w, 0);
      g.addColorStop(0, 'rgba(0,0,0,0)');
      g.addColorStop(0.5, 'rgb(255,148,0)');
      g.addColorStop(1, 'rgba(0,0,0,0)');
      ctx.fillStyle = g;
      ctx.fillRect(0, 0, w, h);
    },
    conicalGradient: () =>
      gradient(ctx.createRadialGradient(w * 0.375, h * 0.375, Math.min(w, h) / 16, w / 2, h / 2, Math.min(w, h) / 2)),
    radialGradient: () => gradient(ctx.createRadialGradient(w / 2, h / 2, 0, w / 2, h / 2, Math.min(w, h) / 2)),
    linearGradient: () => gradient(ctx.createLinearGradient(0, 0, w, h)),
    // Canvas 2D's gradients only clamp: the same gradient clamped stands for the repeated and
    // mirrored ones. Skia tiles a position with one pipeline stage before the same ramp (its
    // clamp is one too), so the reference draws what a tiled gradient costs Skia less that
    // stage's few operations a pixel. CanvasKit below draws the tiled ones themselves.
    linearGradientRepeat: () => gradient(ctx.createLinearGradient(0, 0, w / 4, h / 8)),
    linearGradientMirror: () => gradient(ctx.createLinearGradient(0, 0, w / 4, h / 8)),
    separableBlend: () => circles('multiply'),
    porterDuffBlend: () => circles('xor'),
    mipmapDownscale: () => {
      clear();
      ctx.imageSmoothingQuality = 'medium';
      for (let y = 0; y + 128 <= h; y += 128)
        for (let x = 0; x + 128 <= w; x += 128) ctx.drawImage(large, x, y, 128, 128);
    },
    bilinearUpscale: () => cover(small, 'low'),
    fills: () => stars('nonzero', false),
    evenOddFills: () => stars('evenodd', false),
    strokes: () => stars('nonzero', true),
    ovals: () => {
      clear();
      eachCell(w, h, (x, y, k) => {
        ctx.fillStyle = cellColors[k];
        ctx.beginPath();
        ctx.ellipse(x + 16, y + 16, 14, 10, 0, 0, 2 * Math.PI);
        ctx.fill();
      });
    },
    roundedRects: () => {
      clear();
      eachCell(w, h, (x, y, k) => {
        ctx.fillStyle = cellColors[k];
        ctx.beginPath();
        ctx.roundRect(x + 2, y + 2, 28, 28, 8);
        ctx.fill();
      });
    },
    rotatedClip: () => {
      clear();
      ctx.save();
      ctx.translate(w / 2, h / 2);
      ctx.rotate(Math.PI / 9);
      ctx.translate(-w / 2, -h / 2);
      ctx.beginPath();
      ctx.rect(w * 0.15, h * 0.15, w * 0.7, h * 0.7);
      ctx.clip();
      ctx.setTransform(1, 0, 0, 1, 0, 0);
      stripes();
      ctx.restore();
    },
    roundedClip: () => {
      clear();
      ctx.save();
      ctx.beginPath();
      ctx.roundRect(w * 0.1, h * 0.1, w * 0.8, h * 0.8, 40);
      ctx.clip();
      stripes();
      ctx.restore();
    },
    // Canvas 2D has no backdrop filter: the page's way to frost what lies under is to draw
    // the canvas back onto itself through a blur, which reads the pixels back (the canvas
    // source copied, as a backdrop is) and blurs them over the whole screen.
    backdropBlur: () => {
      stripes();
      ctx.filter = 'blur(20px)';
      ctx.drawImage(canvas, 0, 0);
      ctx.filter = 'none';
    },
  };
  return { scenes, finish: () => ctx.getImageData(0, 0, 1, 1) };
}

// CanvasKit: the calls kind_scenes.cpp makes, through Skia's own API.
async function canvasKitScenes(w, h) {
  const init = require(path.join(thirdParty, 'canvaskit-wasm@0.42.0', 'bin', 'canvaskit.js'));
  const CK = await init({ locateFile: (f) => path.join(thirdParty, 'canvaskit-wasm@0.42.0', 'bin', f) });
  const surface = CK.MakeSurface(w, h);
  const c = surface.getCanvas();
  const paint = (css) => {
    const p = new CK.Paint();
    p.setColor(CK.parseColorString(css));
    p.setAntiAlias(true);
    return p;
  };
  const cells = cellColors.map(paint);
  const white = CK.WHITE;
  const image = (size) =>
    CK.MakeImage({ width: size, height: size, alphaType: CK.AlphaType.Premul, colorType: CK.ColorType.RGBA_8888,
                   colorSpace: CK.ColorSpace.SRGB }, patternBytes(size), size * 4);
  const small = image(64), medium = image(256), large = image(1024);
  const stopColors = stops.map((s) => CK.parseColorString(s));
  const stripes = () => {
    c.clear(white);
    for (let i = 0; i < 8; ++i) c.drawRect(CK.XYWHRect(0, (h * i) / 8, w, h / 16), cells[i % 4]);
  };
  const full = CK.LTRBRect(0, 0, w, h);
  const shaded = (shader) => {
    c.clear(white);
    const p = new CK.Paint();
    p.setShader(shader);
    c.drawRect(full, p);
    p.delete();
    shader.delete();
  };
  const circles = (mode) => {
    stripes();
    eachCell(w, h, (x, y, k) => {
      const p = cells[(k + 1) % 4].copy();
      p.setBlendMode(mode);
      c.drawCircle(x + 16, y + 16, 20, p);
      p.delete();
    });
  };
  const stars = (rule, stroke) => {
    c.clear(white);
    eachCell(w, h, (x, y, k) => {
      const b = new CK.PathBuilder();
      starPoints(x, y).forEach(([px, py], i) => (i ? b.lineTo(px, py) : b.moveTo(px, py)));
      b.close();
      b.setFillType(rule);
      const p = b.detachAndDelete();
      let paintOf = cells[k];
      if (stroke) {
        paintOf = cells[k].copy();
        paintOf.setStyle(CK.PaintStyle.Stroke);
        paintOf.setStrokeWidth(2);
      }
      c.drawPath(p, paintOf);
      if (stroke) paintOf.delete();
      p.delete();
    });
  };
  const cover = (img, draw) => {
    c.clear(white);
    draw(img, CK.LTRBRect(0, 0, img.width(), img.height()), full);
  };
  const scenes = {
    multiplyLayer: () => {
      stripes();
      const p = new CK.Paint();
      p.setBlendMode(CK.BlendMode.Multiply);
      c.saveLayer(p);
      c.drawRect(full, paint('#ffd0a0'));
      c.drawCircle(w / 2, h / 2, Math.min(w, h) / 3, paint('#5ac8fa'));
      c.restore();
      p.delete();
    },
    bicubicUpscale: () => cover(small, (i, s, d) => c.drawImageRectCubic(i, s, d, 1 / 3, 1 / 3, null)),
    sweepGradient: () =>
      shaded(CK.Shader.MakeSweepGradient(w / 2, h / 2, stopColors, null, CK.TileMode.Clamp, null, 0, 0, 360)),
    rotatedImage: () => {
      c.clear(white);
      c.save();
      c.rotate(30, w / 2, h / 2);
      const reach = Math.hypot(w, h);
      c.drawImageRectOptions(medium, CK.LTRBRect(0, 0, 256, 256),
                             CK.XYWHRect(w / 2 - reach / 2, h / 2 - reach / 2, reach, reach),
                             CK.FilterMode.Linear, CK.MipmapMode.None, null);
      c.restore();
    },
    rotatedBicubic: () => {
      c.clear(white);
      c.save();
      c.rotate(30, w / 2, h / 2);
      const reach = Math.hypot(w, h);
      c.drawImageRectCubic(medium, CK.LTRBRect(0, 0, 256, 256),
                           CK.XYWHRect(w / 2 - reach / 2, h / 2 - reach / 2, reach, reach), 1 / 3, 1 / 3, null);
      c.restore();
    },
    alphaGradient: () =>
      shaded(CK.Shader.MakeLinearGradient([0, 0], [w, 0], [CK.TRANSPARENT, stopColors[1], CK.TRANSPARENT], null,
                                          CK.TileMode.Clamp)),
    conicalGradient: () =>
      shaded(CK.Shader.MakeTwoPointConicalGradient([w * 0.375, h * 0.375], Math.min(w, h) / 16, [w / 2, h / 2],
                                                   Math.min(w, h) / 2, stopColors, null, CK.TileMode.Clamp)),
    radialGradient: () =>
      shaded(CK.Shader.MakeRadialGradient([w / 2, h / 2], Math.min(w, h) / 2, stopColors, null, CK.TileMode.Clamp)),
    linearGradient: () => shaded(CK.Shader.MakeLinearGradient([0, 0], [w, h], stopColors, null, CK.TileMode.Clamp)),
    linearGradientRepeat: () =>
      shaded(CK.Shader.MakeLinearGradient([0, 0], [w / 4, h / 8], stopColors, null, CK.TileMode.Repeat)),
    linearGradientMirror: () =>
      shaded(CK.Shader.MakeLinearGradient([0, 0], [w / 4, h / 8], stopColors, null, CK.TileMode.Mirror)),
    separableBlend: () => circles(CK.BlendMode.Multiply),
    porterDuffBlend: () => circles(CK.BlendMode.Xor),
    mipmapDownscale: () => {
      c.clear(white);
      for (let y = 0; y + 128 <= h; y += 128)
        for (let x = 0; x + 128 <= w; x += 128)
          c.drawImageRectOptions(large, CK.LTRBRect(0, 0, 1024, 1024), CK.XYWHRect(x, y, 128, 128),
                                 CK.FilterMode.Linear, CK.MipmapMode.Linear, null);
    },
    bilinearUpscale: () =>
      cover(small, (i, s, d) => c.drawImageRectOptions(i, s, d, CK.FilterMode.Linear, CK.MipmapMode.None, null)),
    fills: () => stars(CK.FillType.Winding, false),
    evenOddFills: () => stars(CK.FillType.EvenOdd, false),
    strokes: () => stars(CK.FillType.Winding, true),
    ovals: () => {
      c.clear(white);
      eachCell(w, h, (x, y, k) => c.drawOval(CK.XYWHRect(x + 2, y + 6, 28, 20), cells[k]));
    },
    roundedRects: () => {
      c.clear(white);
      eachCell(w, h, (x, y, k) => c.drawRRect(CK.RRectXY(CK.XYWHRect(x + 2, y + 2, 28, 28), 8, 8), cells[k]));
    },
    rotatedClip: () => {
      c.clear(white);
      c.save();
      c.rotate(20, w / 2, h / 2);
      c.clipRect(CK.LTRBRect(w * 0.15, h * 0.15, w * 0.85, h * 0.85), CK.ClipOp.Intersect, true);
      c.rotate(-20, w / 2, h / 2);
      stripes();
      c.restore();
    },
    roundedClip: () => {
      c.clear(white);
      c.save();
      c.clipRRect(CK.RRectXY(CK.LTRBRect(w * 0.1, h * 0.1, w * 0.9, h * 0.9), 40, 40), CK.ClipOp.Intersect, true);
      stripes();
      c.restore();
    },
    backdropBlur: () => {
      stripes();
      const frost = CK.ImageFilter.MakeBlur(20, 20, CK.TileMode.Clamp, null);
      c.saveLayer(null, null, frost);
      c.restore();
      frost.delete();
    },
  };
  const info = { width: 1, height: 1, colorType: CK.ColorType.RGBA_8888, alphaType: CK.AlphaType.Unpremul,
                 colorSpace: CK.ColorSpace.SRGB };
  return { scenes, finish: () => { surface.flush(); c.readPixels(0, 0, info); } };
}

function median(values) {
  const sorted = [...values].sort((a, b) => a - b), mid = sorted.length >> 1;
  return sorted.length % 2 ? sorted[mid] : (sorted[mid - 1] + sorted[mid]) / 2;
}

// Rounds of frames on request (see the usage above); a line that is not a positive count is
// an error, so a confused bench stops rather than waits.
function serve(frame) {
  frame();
  frame();
  serveRounds((line) => {
    const count = countIn(line);
    return count === undefined ? 'not a frame count' : timedCalls(frame, count);
  });
}

async function main() {
  const [backend, wArg, hArg, framesArg, only] = process.argv.slice(2);
  const serving = framesArg === 'serve';
  const w = parseInt(wArg, 10), h = parseInt(hArg, 10), frames = Math.max(1, parseInt(framesArg || '10', 10));
  const maker = { skia: skiaScenes, canvaskit: canvasKitScenes }[backend];
  if (!maker || !(w > 0) || !(h > 0)) {
    process.stderr.write('usage: node kind_scenes.js <skia|canvaskit> <width> <height> <frames> [scene]\n');
    process.exit(2);
  }
  const { scenes, finish } = await maker(w, h);
  if ((only && !scenes[only]) || (serving && !only)) {
    process.stderr.write(serving && !only ? 'serve needs a scene\n' : `unknown scene "${only}"\n`);
    process.exit(2);
  }
  if (serving) {
    serve(() => { scenes[only](); finish(); });
    return;
  }
  for (const [scene, draw] of Object.entries(scenes)) {
    if (only && scene !== only) continue;
    const frame = () => { draw(); finish(); };
    frame();
    frame();
    process.stdout.write(JSON.stringify({ scene, ms: median(timedCalls(frame, frames)), frames }) + '\n');
  }
}

main().catch((e) => {
  process.stderr.write(`${e.stack || e}\n`);
  process.exit(1);
});
