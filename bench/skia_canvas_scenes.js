// The blur bench's scenes on native Skia through @napi-rs/canvas (its canvas 2D API), drawn
// the way render_blur_bench draws them through our raster: same sizes, shapes, colours,
// sigmas and shadows. Usage: node skia_canvas_scenes.js <scene> <frames> [sigma]
// Prints {"scene": …, "ms": mean milliseconds per frame, "frames": n} after two warm-up
// frames. Each frame ends with a one-pixel read-back so its drawing has finished.
// With "serve" for <frames> it answers the bench a round at a time instead
// (reference_serve.js): after {"ready": true}, each line "<count>" draws that many frames and
// answers {"ms": [each frame's milliseconds]}, until stdin closes, so both sides are timed
// between each other's rounds.
'use strict';

const path = require('path');
const { serveRounds, countIn, timedCalls } = require('./reference_serve.js');
const { decodedImage } = require('./skia_images.js');
const thirdParty = process.env.TARVO_THIRD_PARTY || path.join(__dirname, '..', 'third_party');
process.env.NAPI_RS_NATIVE_LIBRARY_PATH =
  path.join(thirdParty, '@napi-rs', 'canvas-linux-x64-gnu@1.2.1', 'skia.linux-x64-gnu.node');
const canvasModule = require(path.join(thirdParty, '@napi-rs', 'canvas@1.2.1'));
const { createCanvas } = canvasModule;

const W = 1170, H = 2532;

// The app frame's pictures as decoded images, as a page's <img> is (skia_images.js); the blur
// scenes' layer and panels stay canvases, drawn back as a page draws its offscreen canvases.
function patternImage(size) {
  const data = new Uint8ClampedArray(size * size * 4);
  for (let j = 0; j < size; ++j)
    for (let i = 0; i < size; ++i) {
      const o = 4 * (j * size + i), a = Math.atan2(j - size / 2, i - size / 2);
      const checker = ((i >> 2) + (j >> 2)) & 1;
      data[o] = checker ? 0 : 128 + 127 * Math.cos(a);
      data[o + 1] = checker ? 0 : 128 + 127 * Math.cos(a + 2.1);
      data[o + 2] = checker ? 255 : 128 + 127 * Math.cos(a + 4.2);
      data[o + 3] = 255;
    }
  return decodedImage(canvasModule, data, size, size);
}

function roundRect(ctx, x, y, w, h, r) {
  ctx.beginPath();
  ctx.roundRect(x, y, w, h, r);
}

function boxes(ctx, fillFor, border) {
  for (let i = 0; i < 50; ++i) {
    const x = 30 + (i % 2) * 570, y = 40 + Math.floor(i / 2) * 98;
    roundRect(ctx, x, y, 540, 86, 18);
    ctx.fillStyle = fillFor(i);
    ctx.fill();
    ctx.lineWidth = 2;
    ctx.strokeStyle = border;
    ctx.stroke();
  }
}

function blurredScreen(ctx, sigma, layer) {
  // The content drawn into a layer, then the layer blurred onto the screen.
  const l = layer.getContext('2d');
  l.fillStyle = '#ffffff';
  l.fillRect(0, 0, W, H);
  for (let i = 0; i < 40; ++i) {
    l.fillStyle = i % 2 ? '#007aff' : '#ff9500';
    l.fillRect(0, i * H / 40, W, H / 80);
  }
  l.fillStyle = '#34c759';
  l.beginPath();
  l.arc(W / 2, H / 2, W / 3, 0, 2 * Math.PI);
  l.fill();
  ctx.filter = `blur(${sigma}px)`;
  ctx.drawImage(layer, 0, 0);
  ctx.filter = 'none';
}

function shadowedCard(ctx) {
  ctx.fillStyle = '#f2f2f7';
  ctx.fillRect(0, 0, W, H);
  ctx.save();
  // A canvas shadow's blur is twice its sigma.
  ctx.shadowColor = 'rgba(0,0,0,0.3)';
  ctx.shadowBlur = 48;
  ctx.shadowOffsetY = 12;
  roundRect(ctx, 135, 900, 900, 600, 40);
  ctx.fillStyle = '#ffffff';
  ctx.fill();
  ctx.restore();
}

function geometryFrame(ctx) {
  ctx.fillStyle = '#ffffff';
  ctx.fillRect(0, 0, W, H);
  for (let i = 0; i < 50; ++i) {
    const x = 30 + (i % 2) * 570, y = 40 + Math.floor(i / 2) * 98;
    roundRect(ctx, x, y, 540, 86, 18);
    ctx.fillStyle = i % 3 ? '#e5e5ea' : '#d1d1d6';
    ctx.fill();
    ctx.lineWidth = 2;
    ctx.strokeStyle = '#8e8e93';
    ctx.stroke();
    ctx.fillStyle = '#007aff';
    ctx.beginPath();
    ctx.arc(x + 43, y + 43, 28, 0, 2 * Math.PI);
    ctx.fill();
  }
  ctx.beginPath();
  ctx.moveTo(0, 2300);
  for (let i = 0; i < 12; ++i) ctx.quadraticCurveTo(i * 100 + 50, i % 2 ? 2200 : 2400, (i + 1) * 100, 2300);
  ctx.lineTo(1170, 2532);
  ctx.lineTo(0, 2532);
  ctx.closePath();
  ctx.fillStyle = '#34c759';
  ctx.fill();
}

function effectsFrame(ctx, images, panels) {
  ctx.fillStyle = '#f2f2f7';
  ctx.fillRect(0, 0, W, H);
  boxes(ctx, () => '#ffffff', '#c7c7cc');
  for (let i = 0; i < 10; ++i) {
    ctx.save();
    ctx.shadowColor = 'rgba(0,0,0,0.25)';
    ctx.shadowBlur = 16;
    ctx.shadowOffsetY = 4;
    roundRect(ctx, 60 + (i % 5) * 215, 1280 + Math.floor(i / 5) * 240, 180, 200, 16);
    ctx.fillStyle = '#ffffff';
    ctx.fill();
    ctx.restore();
  }
  for (let i = 0; i < 5; ++i) {
    const y = 1780 + i * 70;
    const g = ctx.createLinearGradient(40, y, 1130, y + 60);
    g.addColorStop(0, 'rgb(0,122,255)');
    g.addColorStop(0.5, 'rgb(89,199,250)');
    g.addColorStop(1, 'rgb(255,148,0)');
    ctx.fillStyle = g;
    roundRect(ctx, 40, y, 1090, 60, 12);
    ctx.fill();
  }
  ctx.imageSmoothingQuality = 'low';
  for (let i = 0; i < 5; ++i) ctx.drawImage(images[i], 60 + i * 210, 2150, 180, 180);
  for (let i = 0; i < 2; ++i) {
    const p = panels[i], px = 60 + i * 540, py = 2360;
    const l = p.getContext('2d');
    l.fillStyle = '#5856d6';
    l.fillRect(0, 0, 510, 140);
    l.fillStyle = '#ffcc00';
    l.beginPath();
    l.arc(255, 70, 50, 0, 2 * Math.PI);
    l.fill();
    ctx.save();
    ctx.beginPath();
    ctx.rect(px, py, 510, 140);
    ctx.clip();
    ctx.filter = 'blur(20px)';
    ctx.drawImage(p, px, py);
    ctx.restore();
  }
}

async function main() {
  const [scene, framesArg, sigmaArg] = process.argv.slice(2);
  const serving = framesArg === 'serve';
  const frames = Math.max(1, parseInt(framesArg || '10', 10));
  const canvas = createCanvas(W, H);
  const ctx = canvas.getContext('2d');
  const layer = createCanvas(W, H);
  const images = await Promise.all([0, 1, 2, 3, 4].map((i) => patternImage(64 << (i % 3))));
  const panels = [createCanvas(510, 140), createCanvas(510, 140)];
  const draw = {
    blur: () => blurredScreen(ctx, parseFloat(sigmaArg || '12'), layer),
    card: () => shadowedCard(ctx),
    geometry: () => geometryFrame(ctx),
    app: () => effectsFrame(ctx, images, panels),
  }[scene];
  if (!draw) {
    process.stderr.write(`unknown scene "${scene}"\n`);
    process.exit(2);
  }
  const frame = () => {
    draw();
    ctx.getImageData(0, 0, 1, 1);
  };
  frame();
  frame();
  if (serving) {
    serveRounds((line) => {
      const count = countIn(line);
      return count === undefined ? 'not a frame count' : timedCalls(frame, count);
    });
    return;
  }
  const start = process.hrtime.bigint();
  for (let i = 0; i < frames; ++i) frame();
  const ms = Number(process.hrtime.bigint() - start) / 1e6 / frames;
  process.stdout.write(JSON.stringify({ scene, ms, frames }) + '\n');
}

main().catch((e) => {
  process.stderr.write(`${e.stack || e}\n`);
  process.exit(1);
});
