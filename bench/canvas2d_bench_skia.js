// Native Skia for bench/canvas2d_bench: @napi-rs/canvas's prebuilt Skia through its canvas 2D
// API, run by node, on the same canvas and the same calls as the bench's script canvas: a
// 1 × 1 fillRect, a two-point stroke, an eight-letter fillText, and a save, a rectangle clip,
// a 2 × 2 fillRect and a restore.
// argv: font file, width, height, "serve", operation:calls per batch[:finished]. It makes five warm-up
// batches and prints {"ready": true}; then for each line of stdin holding a count n it times n
// batches of the operation and answers {"ms": [each batch's milliseconds]}, until stdin
// closes: the bench asks between its own batches, so both sides see the machine alike.
'use strict';
const path = require('path');
const { serveRounds, countIn } = require('./reference_serve.js');
const [fontFile, widthText, heightText, mode, batch] = process.argv.slice(2);
const [operation, callsText, finishing] = (batch || '').split(':');
const timesFinish = finishing === 'finished';
const calls = Number(callsText);
if (mode !== 'serve' || !(calls > 0)) {
  process.stderr.write('usage: canvas2d_bench_skia.js font width height serve operation:calls\n');
  process.exit(2);
}
const thirdParty = process.env.TARVO_THIRD_PARTY || path.join(__dirname, '..', 'third_party');
process.env.NAPI_RS_NATIVE_LIBRARY_PATH =
  path.join(thirdParty, '@napi-rs', 'canvas-linux-x64-gnu@1.2.1', 'skia.linux-x64-gnu.node');
const { createCanvas, GlobalFonts } = require(path.join(thirdParty, '@napi-rs', 'canvas@1.2.1'));

if (!GlobalFonts.registerFromPath(fontFile, 'DejaVu Sans')) throw new Error('font not registered');
const canvas = createCanvas(Number(widthText), Number(heightText));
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

const body = operations[operation];
if (!body) {
  process.stderr.write(`no operation "${operation}"\n`);
  process.exit(2);
}
let drawn = 0;
// Skia defers some drawing (text most) until the pixels are read: as before rounds, a batch's
// time is its calls alone, and the deferred drawing is finished after it, untimed, so that no
// batch carries another's. With "finished" the batch's time includes finishing it, as ours
// (drawn when called) does.
const timedBatch = () => {
  const start = process.hrtime.bigint();
  for (let i = 0; i < calls; ++i) body(drawn++);
  const called = process.hrtime.bigint();
  canvas.getContext('2d').getImageData(0, 0, 1, 1);
  return Number((timesFinish ? process.hrtime.bigint() : called) - start) / 1e6;
};

for (let i = 0; i < 5; ++i) timedBatch();
serveRounds((line) => {
  const count = countIn(line);
  if (count === undefined) return 'not a batch count';
  const ms = [];
  for (let i = 0; i < count; ++i) ms.push(timedBatch());
  return ms;
});
