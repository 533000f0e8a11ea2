// Native Skia for bench/canvas2d_bench: @napi-rs/canvas's prebuilt Skia through its canvas 2D
// API, run by node, on the same 390 × 844 canvas and the same calls as the bench's script
// canvas: a 1 × 1 fillRect, a two-point stroke, an eight-letter fillText, and a save, a
// rectangle clip, a 2 × 2 fillRect and a restore. Prints nanoseconds per operation as JSON.
// argv: font file, calls per operation.
'use strict';
const path = require('path');
const [fontFile, callsText] = process.argv.slice(2);
const calls = Number(callsText);
const thirdParty = process.env.TARVO_THIRD_PARTY || path.join(__dirname, '..', 'third_party');
process.env.NAPI_RS_NATIVE_LIBRARY_PATH =
  path.join(thirdParty, '@napi-rs', 'canvas-linux-x64-gnu@1.2.1', 'skia.linux-x64-gnu.node');
const { createCanvas, GlobalFonts } = require(path.join(thirdParty, '@napi-rs', 'canvas@1.2.1'));

if (!GlobalFonts.registerFromPath(fontFile, 'DejaVu Sans')) throw new Error('font not registered');
const canvas = createCanvas(390, 844);
const ctx = canvas.getContext('2d');
ctx.fillStyle = 'rgb(30, 120, 200)';
ctx.strokeStyle = 'rgb(51, 51, 51)';
ctx.font = '12px "DejaVu Sans"';

const operations = {
  fillRect: (i) => ctx.fillRect(i % 300, 10, 1, 1),
  stroke: () => {
    ctx.beginPath();
    ctx.moveTo(10, 10);
    ctx.lineTo(40, 30);
    ctx.stroke();
  },
  fillText: () => ctx.fillText('Label 42', 10, 20),
  saveClipRestore: () => {
    ctx.save();
    ctx.beginPath();
    ctx.rect(0, 0, 50, 50);
    ctx.clip();
    ctx.fillRect(1, 1, 2, 2);
    ctx.restore();
  },
};

// The median of five timed runs after a warm-up run, as the native side's repetitions give it.
const time = (body) => {
  for (let i = 0; i < calls; ++i) body(i);
  const runs = [];
  for (let r = 0; r < 5; ++r) {
    const start = process.hrtime.bigint();
    for (let i = 0; i < calls; ++i) body(i);
    runs.push(Number(process.hrtime.bigint() - start) / calls);
  }
  return runs.sort((a, b) => a - b)[2];
};

const figures = {};
for (const [name, body] of Object.entries(operations)) figures[name] = time(body);
canvas.getContext('2d').getImageData(0, 0, 1, 1);  // the drawing has finished
process.stdout.write(JSON.stringify(figures));
