// Lays out the paragraphs of a JSON request (file argv[2]) with CanvasKit's paragraph module
// on the given font files and prints the results as JSON. Used by the fidelity tests only.
'use strict';
const fs = require('fs');
const path = require('path');
const request = JSON.parse(fs.readFileSync(process.argv[2], 'utf8'));
const bin = request.canvaskit;
const CanvasKitInit = require(path.join(bin, 'canvaskit.js'));

CanvasKitInit({locateFile: (f) => path.join(bin, f)}).then((CK) => {
  const provider = CK.TypefaceFontProvider.Make();
  for (const [family, file] of request.fonts) provider.registerFont(fs.readFileSync(file), family);
  const textStyle = (s) => {
    const out = {color: CK.BLACK, fontFamilies: s.families, fontSize: s.size};
    if (s.weight || s.slant) out.fontStyle = {};
    if (s.weight) out.fontStyle.weight = {value: s.weight};
    if (s.slant) out.fontStyle.slant = {value: s.slant};
    if (s.letterSpacing) out.letterSpacing = s.letterSpacing;
    if (s.wordSpacing) out.wordSpacing = s.wordSpacing;
    if (s.height) { out.heightMultiplier = s.height; out.halfLeading = !!s.halfLeading; }
    if (s.color) out.color = CK.Color4f(...s.color);
    if (s.features) out.fontFeatures = s.features.map(([name, value]) => ({name, value}));
    if (s.variations) out.fontVariations = s.variations.map(([axis, value]) => ({axis, value}));
    if (s.decoration) { out.decoration = s.decoration; out.decorationThickness = s.decorationThickness || 1; }
    if (s.decorationStyle) out.decorationStyle = {value: s.decorationStyle};
    if (s.shadow) out.shadows = [{color: CK.Color4f(...s.shadow.color), offset: s.shadow.offset,
                                  blurRadius: s.shadow.blurRadius}];
    return new CK.TextStyle(out);
  };
  // Each space-separated word, and two spans across them.
  const rangesOf = (text) => {
    const out = [[0, Math.floor(text.length / 2)], [Math.floor(text.length / 3), Math.floor(2 * text.length / 3)]];
    let start = 0;
    for (let i = 0; i <= text.length; ++i) {
      if (i === text.length || text[i] === ' ' || text[i] === '\n') {
        if (i > start) out.push([start, i]);
        start = i + 1;
      }
    }
    return out;
  };
  // Points before, inside and after each line.
  const probesOf = (paragraph) => {
    const out = [];
    for (const m of paragraph.getLineMetrics()) {
      const y = m.baseline - m.ascent / 2;
      for (const f of [-0.1, 0.2, 0.5, 0.8, 1.1]) out.push([m.left + f * m.width, y]);
    }
    return out;
  };
  const results = request.paragraphs.map((p) => {
    if (p.raster && !CK.MakeSurface) throw new Error('CanvasKit has no raster surface');
    const styleArgs = {textStyle: textStyle(p.style), textAlign: {value: p.align || 0},
                       textDirection: {value: p.rtl ? 0 : 1}};
    if (p.maxLines) styleArgs.maxLines = p.maxLines;
    if (p.heightBehavior) styleArgs.textHeightBehavior = {value: p.heightBehavior};
    if (p.ellipsis) styleArgs.ellipsis = p.ellipsis;
    if (p.replaceTabs) styleArgs.replaceTabCharacters = true;
    if (p.disableHinting) styleArgs.disableHinting = true;
    if (p.strut) styleArgs.strutStyle = {strutEnabled: true, fontFamilies: p.strut.families,
      fontSize: p.strut.size, heightMultiplier: p.strut.height || 1, forceStrutHeight: !!p.strut.force,
      halfLeading: false, leading: -1};
    const builder = CK.ParagraphBuilder.MakeFromFontProvider(new CK.ParagraphStyle(styleArgs), provider);
    for (const span of p.spans) {
      if (span.placeholder) {
        builder.addPlaceholder(span.placeholder.width, span.placeholder.height,
          {value: span.placeholder.alignment || 0}, {value: 0}, span.placeholder.offset || 0);
        continue;
      }
      if (span.style) builder.pushStyle(textStyle(span.style));
      builder.addText(span.units ? String.fromCharCode(...span.units) : span.text);
      if (span.style) builder.pop();
    }
    const paragraph = builder.build();
    const out = [];
    if (p.raster) {
      // Pixels: the paragraph drawn on white, unpremultiplied RGBA rows.
      const [w, h] = p.raster;
      paragraph.layout(p.widths[0]);
      const surface = CK.MakeSurface(w, h);
      const canvas = surface.getCanvas();
      canvas.clear(CK.WHITE);
      canvas.drawParagraph(paragraph, 0, 0);
      surface.flush();
      const image = surface.makeImageSnapshot();
      const pixels = image.readPixels(0, 0, {width: w, height: h, colorType: CK.ColorType.RGBA_8888,
                                             alphaType: CK.AlphaType.Unpremul, colorSpace: CK.ColorSpace.SRGB});
      out.push({pixels: Buffer.from(pixels).toString('base64')});
      image.delete();
      surface.delete();
      paragraph.delete();
      builder.delete();
      return out;
    }
    for (const width of p.widths) {
      paragraph.layout(width);
      const text = builder.getText();
      const rects = paragraph.getRectsForRange(0, text.length, CK.RectHeightStyle.Tight, CK.RectWidthStyle.Tight);
      out.push({
        width,
        height: paragraph.getHeight(),
        longestLine: paragraph.getLongestLine(),
        maxIntrinsicWidth: paragraph.getMaxIntrinsicWidth(),
        minIntrinsicWidth: paragraph.getMinIntrinsicWidth(),
        alphabeticBaseline: paragraph.getAlphabeticBaseline(),
        ideographicBaseline: paragraph.getIdeographicBaseline(),
        exceededMaxLines: paragraph.didExceedMaxLines(),
        lines: paragraph.getLineMetrics().map((m) => ({
          start: m.startIndex, end: m.endIndex, endExcludingWhitespaces: m.endExcludingWhitespaces,
          endIncludingNewline: m.endIncludingNewline, hardBreak: m.isHardBreak, ascent: m.ascent,
          descent: m.descent, height: m.height, width: m.width, left: m.left, baseline: m.baseline})),
        rects: Array.from({length: rects.length}, (_, i) => Array.from(rects[i].rect)),
        maxWidthRects: rangesOf(text).slice(0, 2).concat([[0, text.length]]).map(([a, b]) => {
          const r = paragraph.getRectsForRange(a, b, CK.RectHeightStyle.Tight, CK.RectWidthStyle.Max);
          return {start: a, end: b, rects: Array.from({length: r.length}, (_, i) => Array.from(r[i].rect))};
        }),
        heightStyles: [2, 3, 4, 5].map((h) => {
          const r = paragraph.getRectsForRange(0, text.length, {value: h}, CK.RectWidthStyle.Tight);
          return {style: h, rects: Array.from({length: r.length}, (_, i) => Array.from(r[i].rect))};
        }),
        ranges: rangesOf(text).map(([a, b]) => {
          const r = paragraph.getRectsForRange(a, b, CK.RectHeightStyle.Tight, CK.RectWidthStyle.Tight);
          const m = paragraph.getRectsForRange(a, b, CK.RectHeightStyle.Max, CK.RectWidthStyle.Tight);
          return {start: a, end: b, tight: Array.from({length: r.length}, (_, i) => Array.from(r[i].rect)),
                  max: Array.from({length: m.length}, (_, i) => Array.from(m[i].rect))};
        }),
        placeholders: Array.from(paragraph.getRectsForPlaceholders(), (r) => Array.from(r.rect)),
        shapedLines: paragraph.getShapedLines().map((l) => ({
          baseline: l.baseline,
          runs: l.runs.map((r) => ({glyphs: Array.from(r.glyphs),
                                    positions: Array.from(r.positions).slice(0, 2 * r.glyphs.length),
                                    end: Array.from(r.positions).slice(2 * r.glyphs.length)}))})),
        positions: probesOf(paragraph).map(([x, y]) => {
          const g = paragraph.getGlyphPositionAtCoordinate(x, y);
          return {x, y, pos: g.pos, affinity: g.affinity.value};
        }),
        glyphInfos: [0, Math.floor(text.length / 3), Math.floor(text.length / 2), text.length - 1].map((o) => {
          const g = paragraph.getGlyphInfoAt(o);
          return g ? {offset: o, start: g.graphemeClusterTextRange.start, end: g.graphemeClusterTextRange.end,
                      bounds: Array.from(g.graphemeLayoutBounds), rtl: g.dir.value === 0, ellipsis: g.isEllipsis}
                   : {offset: o};
        }),
        closest: probesOf(paragraph).map(([x, y]) => {
          const g = paragraph.getClosestGlyphInfoAtCoordinate(x, y);
          return g ? {x, y, start: g.graphemeClusterTextRange.start, end: g.graphemeClusterTextRange.end} : {x, y};
        }),
        lineNumbers: [0, Math.floor(text.length / 3), Math.floor(text.length / 2), text.length - 1, text.length,
                      text.length + 5].map((o) => ({offset: o, line: paragraph.getLineNumberAt(o)})),
        words: [0, Math.floor(text.length / 3), Math.floor(text.length / 2)].map((o) => {
          const w = paragraph.getWordBoundary(o);
          return {offset: o, start: w.start, end: w.end};
        }),
      });
    }
    paragraph.delete();
    builder.delete();
    return out;
  });
  process.stdout.write(JSON.stringify(results));
}).catch((e) => { console.error(e); process.exit(1); });
