// Text and pictures for the home screen through the rendering module's script API: a font
// registered from its file's bytes, paragraphs laid out by the module's paragraph engine, and
// pictures recorded on the module's picture recorder. Module objects reach the scene's leaf
// exports by their handles (their module addresses), as the binding runtime passes them.
//
// tarvoHomeText(m, mem, bindings, fonts) with fonts the files' bytes of one family's faces returns { paragraph(text, options), record(scale,
// draw), handleOf(object) }: paragraph lays out text at a width (options: size, colour [r, g, b, a],
// weight, align 'left' | 'center', width); record(scale, draw) calls draw(canvasHandle, canvas) on
// a fresh recorder and answers the picture; handleOf gives a module object's handle; material(kind)
// the effect library's program of that kind (7, the glass body) as a RuntimeEffect.
globalThis.tarvoHomeText = (m, mem, bindings, fonts) => {
  const M = bindings.object;
  const handleOf = (object) => {
    for (const type of bindings.types.values()) {
      if (type.script && object instanceof type.script) return type.toWire(object, []);
    }
    throw new TypeError('not a module object');
  };
  // Bytes the module keeps for the instance's life (the font file, family names, colours).
  const keep = (bytes) => {
    const at = m._malloc(bytes.length);
    new Uint8Array(mem(), at, bytes.length).set(bytes);
    return at;
  };
  const cString = (text) => keep(__native.utf8Encode(`${text}\0`));
  const family = 'Home Sans';
  const families = (() => {
    const at = m._malloc(4);
    new Uint32Array(mem(), at, 1)[0] = cString(family);
    return at;
  })();
  const provider = M.TypefaceFontProvider.Make();
  for (const bytes of fonts) provider._registerFont(keep(bytes), bytes.length, cString(family));

  const colours = new Map();
  const colour = (rgba) => {
    const key = rgba.join();
    if (!colours.has(key)) {
      const at = m._malloc(16);
      new Float32Array(mem(), at, 4).set(rgba);
      colours.set(key, at);
    }
    return colours.get(key);
  };
  const fontStyle = (weight) => ({ slant: M.FontSlant.Upright, weight, width: M.FontWidth.Normal });
  const textStyle = (size, rgba, weight) => ({
    _colorPtr: colour(rgba), _foregroundColorPtr: 0, _backgroundColorPtr: 0, decoration: 0, decorationThickness: 1,
    _decorationColorPtr: 0, decorationStyle: M.DecorationStyle.Solid, _fontFamiliesPtr: families, _fontFamiliesLen: 1,
    fontSize: size, letterSpacing: 0, wordSpacing: 0, heightMultiplier: -1, halfLeading: false, _localePtr: 0,
    _localeLen: 0, fontStyle: fontStyle(weight), _shadowLen: 0, _shadowColorsPtr: 0, _shadowOffsetsPtr: 0,
    _shadowBlurRadiiPtr: 0, _fontFeatureLen: 0, _fontFeatureNamesPtr: 0, _fontFeatureValuesPtr: 0,
    _fontVariationLen: 0, _fontVariationAxesPtr: 0, _fontVariationValuesPtr: 0 });
  const strutStyle = () => ({ _fontFamiliesPtr: 0, _fontFamiliesLen: 0, strutEnabled: false, fontSize: 14,
    fontStyle: fontStyle(M.FontWeight.Normal), heightMultiplier: -1, halfLeading: false, leading: -1,
    forceStrutHeight: false });
  // deviceScale > 0 lays the text out for device pixels: snapped sub-pixel phases, advances and
  // line heights rounded at that scale.
  const paragraph = (text, { size = 12, rgba = [1, 1, 1, 1], weight = M.FontWeight.Normal, align = 'left',
                             width = 1000, deviceScale = 0 } = {}) => {
    const style = {
      disableHinting: false, disableSubpixel: false, coreTextGlyphs: false,
      coreTextHorizontalPhases: deviceScale > 0 ? 1 : 0, localBaselineScale: deviceScale, advanceRoundingScale: deviceScale,
      deferOverlongWords: deviceScale > 0, _ellipsisPtr: 0, _ellipsisLen: 0, heightMultiplier: -1, maxLines: 0,
      replaceTabCharacters: false, textAlign: align === 'center' ? M.TextAlign.Center : M.TextAlign.Left,
      textDirection: M.TextDirection.LTR, textHeightBehavior: M.TextHeightBehavior.All,
      textStyle: textStyle(size, rgba, weight), strutStyle: strutStyle(), applyRoundingHack: true };
    const builder = M.ParagraphBuilder._MakeFromFontProvider(style, provider);
    builder.addText(text);
    const built = builder.build();
    builder.delete();
    built.layout(width);
    return built;
  };
  const record = (scale, draw) => {
    const recorder = new M.p2(scale);
    const canvas = recorder.canvas();
    draw(handleOf(canvas), canvas);
    recorder.finish();
    const picture = recorder.takePicture();
    recorder.delete();
    return picture;
  };
  return { paragraph, record, handleOf, material: (kind) => M.p1f(kind), weights: M.FontWeight,
           clipIntersect: M.ClipOp.Intersect };
};
