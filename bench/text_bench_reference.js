// The paragraph reference for bench/text_bench: CanvasKit (Skia's paragraph module in
// WebAssembly) lays out and paints the same labels and article on the same font, and prints
// nanoseconds per operation as JSON. argv: canvaskit bin folder, font file, request file.
'use strict';
const fs = require('fs');
const path = require('path');
const [bin, fontFile, requestFile] = process.argv.slice(2);
const request = JSON.parse(fs.readFileSync(requestFile, 'utf8'));
require(path.join(bin, 'canvaskit.js'))({locateFile: (f) => path.join(bin, f)}).then((CK) => {
  const provider = CK.TypefaceFontProvider.Make();
  provider.registerFont(fs.readFileSync(fontFile), 'DejaVu Sans');
  const make = (text, size, width) => {
    const style = new CK.ParagraphStyle({textStyle: {color: CK.BLACK, fontFamilies: ['DejaVu Sans'], fontSize: size}});
    const builder = CK.ParagraphBuilder.MakeFromFontProvider(style, provider);
    builder.addText(text);
    const paragraph = builder.build();
    paragraph.layout(width);
    builder.delete();
    return paragraph;
  };
  const surface = CK.MakeSurface(request.surface[0], request.surface[1]);
  const canvas = surface.getCanvas();
  const time = (iterations, body) => {
    body();  // warm caches as the native run does
    const start = process.hrtime.bigint();
    for (let i = 0; i < iterations; ++i) body();
    return Number(process.hrtime.bigint() - start) / iterations;
  };
  const labels = () => { for (const l of request.labels) make(l.text, l.size, l.width).delete(); };
  const article = () => make(request.article, 15, request.surface[0]).delete();
  const labelParagraphs = request.labels.map((l) => make(l.text, l.size, l.width));
  const articleParagraph = make(request.article, 15, request.surface[0]);
  const paintLabels = () => {
    canvas.clear(CK.WHITE);
    labelParagraphs.forEach((p, i) => canvas.drawParagraph(p, 10, 10 + 40 * i));
    surface.flush();
  };
  const paintArticle = () => { canvas.clear(CK.WHITE); canvas.drawParagraph(articleParagraph, 0, 0); surface.flush(); };
  process.stdout.write(JSON.stringify({
    labelsLayout: time(200, labels), articleLayout: time(10, article),
    labelsPaint: time(200, paintLabels), articlePaint: time(20, paintArticle)}));
}).catch((e) => { console.error(e); process.exit(1); });
