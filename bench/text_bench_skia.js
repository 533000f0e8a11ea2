// Native Skia for bench/text_bench: @napi-rs/canvas's prebuilt Skia through its canvas 2D API,
// run by node. Canvas 2D has no paragraph object, so text is laid out the way canvas apps do
// it: a label is one measureText; the article is wrapped greedily, a measured word at a time
// (hard breaks at newlines); painting is one fillText per line, then a one-pixel read-back so
// the drawing has finished. Prints nanoseconds per operation as JSON.
// With "serve" after its arguments it answers the bench a round at a time instead: after a
// first line {"ready": true}, each line "<operation> <count>" (labelsLayout, articleLayout,
// labelsPaint, articlePaint) runs that operation count times and answers {"ms": [each one's
// milliseconds]}, until stdin closes, so both sides are timed between each other's rounds.
// argv: font file, request file (the same request as text_bench_reference.js)[, "serve"].
'use strict';
const fs = require('fs');
const path = require('path');
const { serveRounds, countIn, timedCalls } = require('./reference_serve.js');
const [fontFile, requestFile, mode] = process.argv.slice(2);
const thirdParty = process.env.TARVO_THIRD_PARTY || path.join(__dirname, '..', 'third_party');
process.env.NAPI_RS_NATIVE_LIBRARY_PATH =
  path.join(thirdParty, '@napi-rs', 'canvas-linux-x64-gnu@1.2.1', 'skia.linux-x64-gnu.node');
const { createCanvas, GlobalFonts } = require(path.join(thirdParty, '@napi-rs', 'canvas@1.2.1'));

const request = JSON.parse(fs.readFileSync(requestFile, 'utf8'));
if (!GlobalFonts.registerFromPath(fontFile, 'DejaVu Sans')) throw new Error('font not registered');
const [W, H] = request.surface;
const canvas = createCanvas(W, H);
const ctx = canvas.getContext('2d');
ctx.textBaseline = 'alphabetic';
const font = (size) => `${size}px "DejaVu Sans"`;

// The median of seven batches, after a few warming calls (caches, the JIT) as the native run
// warms its own: one batch alone moved by a third between runs on a busy machine.
const time = (iterations, body) => {
  for (let i = 0; i < 3; ++i) body();
  const batches = [];
  for (let b = 0; b < 7; ++b) {
    const start = process.hrtime.bigint();
    for (let i = 0; i < iterations; ++i) body();
    batches.push(Number(process.hrtime.bigint() - start) / iterations);
  }
  batches.sort((x, y) => x - y);
  return batches[3];
};

const measureLabels = () => request.labels.map((l) => {
  ctx.font = font(l.size);
  return ctx.measureText(l.text).width;
});
// Lines of the article at the surface's width: words measured one by one.
const wrap = (text, size, width) => {
  ctx.font = font(size);
  const space = ctx.measureText(' ').width;
  const lines = [];
  for (const hard of text.split('\n')) {
    let line = '', lineWidth = 0;
    for (const word of hard.split(' ')) {
      if (!word) continue;
      const w = ctx.measureText(word).width;
      if (line && lineWidth + space + w > width) {
        lines.push(line);
        line = word;
        lineWidth = w;
      } else {
        line = line ? line + ' ' + word : word;
        lineWidth = line === word ? w : lineWidth + space + w;
      }
    }
    lines.push(line);
  }
  return lines;
};
const lineHeight = 15 * 1.164;  // DejaVu Sans ascent + descent at 15 px
const articleLines = wrap(request.article, 15, W);
const finish = () => ctx.getImageData(0, 0, 1, 1);
const paintLabels = () => {
  ctx.fillStyle = '#ffffff';
  ctx.fillRect(0, 0, W, H);
  ctx.fillStyle = '#000000';
  request.labels.forEach((l, i) => {
    ctx.font = font(l.size);
    ctx.fillText(l.text, 10, 10 + 40 * i + l.size * 0.928);
  });
  finish();
};
const paintArticle = () => {
  ctx.fillStyle = '#ffffff';
  ctx.fillRect(0, 0, W, H);
  ctx.fillStyle = '#000000';
  ctx.font = font(15);
  for (let i = 0; i < articleLines.length && i * lineHeight < H; ++i)
    ctx.fillText(articleLines[i], 0, i * lineHeight + 15 * 0.928);
  finish();
};
const operations = {
  labelsLayout: measureLabels, articleLayout: () => wrap(request.article, 15, W),
  labelsPaint: paintLabels, articlePaint: paintArticle};

const serve = () => {
  // Warm every operation (caches, the JIT) before the first round, as the bench warms its own.
  for (const body of Object.values(operations)) for (let i = 0; i < 3; ++i) body();
  serveRounds((line) => {
    const [name, countText] = line.split(' ');
    const count = countIn(countText);
    if (!operations[name] || count === undefined) return 'not an operation and a count';
    return timedCalls(operations[name], count);
  });
};

if (mode === 'serve') {
  serve();
} else {
  process.stdout.write(JSON.stringify({
    labelsLayout: time(200, measureLabels), articleLayout: time(10, operations.articleLayout),
    labelsPaint: time(200, paintLabels), articlePaint: time(50, paintArticle)}));
}
