// The whole drawing vocabulary from a realm script through the wasm32 build: every name of
// CanvasKit's main list and of its paragraph list, with its kind, its constructors and overloads;
// and, in one place, the entries this system cannot honour, each failing the way CanvasKit
// fails for input it cannot take.
#include "drawing_script_support.h"

namespace tarvo::render::testing {
namespace {

// Adds only a suite name to DrawingScriptTest. The two lists below are JavaScript source rather
// than C++ data: each assigns a table to the variable expected, which the namesCheck script
// appended to it then reads. In an entry the kind comes first; a class follows with its methods
// and its static functions as space-separated names, an enum with name:value pairs, a constant
// with its value and a record with its field names in order. Adjacent string pieces are joined
// with nothing between them, so a name list that is split across two lines needs its space at the
// end of one or the start of the next.
class DrawingVocabulary : public DrawingScriptTest {};

// The main list: classes (methods, then static functions), free functions, enumerations with
// CanvasKit's values, constants and records with their fields in order.
const char* kMainList =
    "var expected = {"
    "AnimatedImage: ['class', 'currentFrameDuration decodeNextFrame getFrameCount getRepetitionCount "
    "height makeImageAtCurrentFrame reset width', ''],"
    "Blender: ['class', '', 'Mode'],"
    "Canvas: ['class', '_clear clipPath _clipRRect _clipRect _concat _drawArc _drawAtlasOptions "
    "_drawAtlasCubic _drawCircle _drawColor _drawColorInt _drawDRRect _drawGlyphs _drawImage "
    "_drawImageCubic _drawImageOptions _drawImageNine _drawImageRect _drawImageRectCubic "
    "_drawImageRectOptions _drawLine _drawOval _drawPaint _drawParagraph _drawPath _drawPatch "
    "_drawPicture _drawPoints _drawRRect _drawRect _drawRect4f _drawShadow _drawSimpleText _drawTextBlob "
    "_drawVertices _getDeviceClipBounds _quickReject _getLocalToDevice getSaveCount _getTotalMatrix "
    "_makeSurface _readPixels restore restoreToCount rotate save _saveLayer saveLayerPaint scale skew "
    "translate _writePixels', ''],"
    "ColorFilter: ['class', '', '_MakeBlend MakeCompose MakeLerp MakeLinearToSRGBGamma _makeMatrix "
    "MakeSRGBToLinearGamma MakeLuma'],"
    "ColorSpace: ['class', '', 'Equals _MakeSRGB _MakeDisplayP3 _MakeAdobeRGB'],"
    "ContourMeasureIter: ['class', 'next', ''],"
    "ContourMeasure: ['class', '_getPosTan getSegment isClosed length', ''],"
    "Font: ['class', '_getGlyphWidthBounds _getGlyphIDs getMetrics _getGlyphIntercepts getScaleX getSize "
    "getSkewX isEmbolden getTypeface setEdging setEmbeddedBitmaps setHinting setLinearMetrics setScaleX "
    "setSize setSkewX setEmbolden setSubpixel setTypeface', ''],"
    "FontMgr: ['class', 'countFamilies getFamilyName matchFamilyStyle _makeTypefaceFromData', "
    "'_fromData'],"
    "Image: ['class', 'getColorSpace getImageInfo height _encodeToBytes makeCopyWithDefaultMipmaps "
    "_makeShaderCubic _makeShaderOptions _readPixels width', ''],"
    "ImageFilter: ['class', '_getOutputBounds', 'MakeBlend MakeBlur MakeColorFilter MakeCompose "
    "MakeDilate MakeDisplacementMap MakeShader _MakeDropShadow _MakeDropShadowOnly MakeErode "
    "_MakeImageCubic _MakeImageOptions _MakeMatrixTransformCubic _MakeMatrixTransformOptions "
    "MakeOffset'],"
    "MaskFilter: ['class', '', 'MakeBlur'],"
    "Paint: ['class', 'copy _getColor getStrokeCap getStrokeJoin getStrokeMiter getStrokeWidth "
    "setAntiAlias setAlphaf setBlendMode setBlender _setColor setColorInt setColorFilter setDither "
    "setImageFilter setMaskFilter setPathEffect setShader setStrokeCap setStrokeJoin setStrokeMiter "
    "setStrokeWidth setStyle', ''],"
    "PathEffect: ['class', '', 'MakeCorner _MakeDash MakeDiscrete _MakeLine2D MakePath1D _MakePath2D'],"
    "Path: ['class', 'countPoints contains _getPoint isEmpty makeDashed _makeTrimmed _makeStroked "
    "toSVGString toCmds setFillType getFillType _getBounds _computeTightBounds equals copy makeAsWinding "
    "_makeCombined _makeSimplified', 'CanInterpolate MakeFromOp MakeFromSVGString "
    "MakeFromPathInterpolation _MakeFromCmds _MakeFromVerbsPointsWeights'],"
    "PathBuilder: ['class', '_addArc _addOval _addCircle _addPath _addPolygon _addRect _addRRect "
    "_addVerbsPointsWeights _arcToOval _arcToRotated _arcToTangent _close _conicTo contains countPoints "
    "_cubicTo detach _getBounds isEmpty _lineTo _moveTo _quadTo _rArcTo _rConicTo _rCubicTo _rLineTo "
    "_rMoveTo _rQuadTo reset _setFillType snapshot _transform', ''],"
    "PictureRecorder: ['class', '_beginRecording finishRecordingAsPicture', ''],"
    "Picture: ['class', '_makeShader _cullRect approximateBytesUsed', ''],"
    "Shader: ['class', '', 'MakeBlend _MakeColor MakeFractalNoise _MakeLinearGradient _MakeRadialGradient"
    " _MakeSweepGradient MakeTurbulence _MakeTwoPointConicalGradient'],"
    "DebugTrace: ['class', 'writeTrace', ''],"
    "RuntimeEffect: ['class', '_makeShader _makeShaderWithChildren _makeBlender getUniformCount "
    "getUniformFloatCount getUniformName getUniform', '_Make _MakeForBlender MakeTraced'],"
    "Surface: ['class', '_getCanvas imageInfo height _makeImageSnapshot _makeSurface "
    "reportBackendTypeIsGPU sampleCnt width', '_makeRasterDirect'],"
    "TextBlob: ['class', '', '_MakeFromRSXform _MakeFromRSXformGlyphs _MakeFromText _MakeFromGlyphs'],"
    "Typeface: ['class', 'getFamilyName _getGlyphIDs', 'GetDefault _MakeTypefaceFromData'],"
    "Vertices: ['class', '_bounds uniqueID', ''],"
    "_VerticesBuilder: ['class', 'colors detach indices positions texCoords', ''],"
    "getDecodeCacheLimitBytes: ['function'],"
    "setDecodeCacheLimitBytes: ['function'],"
    "getDecodeCacheUsedBytes: ['function'],"
    "_computeTonalColors: ['function'],"
    "_decodeAnimatedImage: ['function'],"
    "_decodeImage: ['function'],"
    "_MakeImage: ['function'],"
    "_getShadowLocalBounds: ['function'],"
    "AlphaType: ['enum', 'Opaque:1 Premul:2 Unpremul:3'],"
    "BlendMode: ['enum', 'Clear:0 Src:1 Dst:2 SrcOver:3 DstOver:4 SrcIn:5 DstIn:6 SrcOut:7 DstOut:8 "
    "SrcATop:9 DstATop:10 Xor:11 Plus:12 Modulate:13 Screen:14 Overlay:15 Darken:16 Lighten:17 "
    "ColorDodge:18 ColorBurn:19 HardLight:20 SoftLight:21 Difference:22 Exclusion:23 Multiply:24 Hue:25 "
    "Saturation:26 Color:27 Luminosity:28'],"
    "BlurStyle: ['enum', 'Normal:0 Solid:1 Outer:2 Inner:3'],"
    "ClipOp: ['enum', 'Difference:0 Intersect:1'],"
    "ColorChannel: ['enum', 'Red:0 Green:1 Blue:2 Alpha:3'],"
    "ColorType: ['enum', 'Alpha_8:1 RGB_565:2 RGBA_8888:4 BGRA_8888:6 RGBA_1010102:7 RGB_101010x:9 "
    "Gray_8:14 RGBA_F16:16 RGB_F16F16F16x:17 RGBA_F32:18'],"
    "FillType: ['enum', 'Winding:0 EvenOdd:1'],"
    "FilterMode: ['enum', 'Nearest:0 Linear:1'],"
    "ImageFormat: ['enum', 'PNG:4 JPEG:3 WEBP:6'],"
    "MipmapMode: ['enum', 'None:0 Nearest:1 Linear:2'],"
    "PaintStyle: ['enum', 'Fill:0 Stroke:1'],"
    "Path1DEffect: ['enum', 'Translate:0 Rotate:1 Morph:2'],"
    "PathOp: ['enum', 'Difference:0 Intersect:1 Union:2 XOR:3 ReverseDifference:4'],"
    "PointMode: ['enum', 'Points:0 Lines:1 Polygon:2'],"
    "StrokeCap: ['enum', 'Butt:0 Round:1 Square:2'],"
    "StrokeJoin: ['enum', 'Miter:0 Round:1 Bevel:2'],"
    "FontHinting: ['enum', 'None:0 Slight:1 Normal:2 Full:3'],"
    "FontEdging: ['enum', 'AntiAlias:1 SubpixelAntiAlias:2'],"
    "TileMode: ['enum', 'Clamp:0 Repeat:1 Mirror:2 Decal:3'],"
    "VertexMode: ['enum', 'Triangles:0 TrianglesStrip:1 TriangleFan:2'],"
    "webgpu: ['constant', true],"
    "rt_effect: ['constant', true],"
    "MOVE_VERB: ['constant', 0],"
    "LINE_VERB: ['constant', 1],"
    "QUAD_VERB: ['constant', 2],"
    "CONIC_VERB: ['constant', 3],"
    "CUBIC_VERB: ['constant', 4],"
    "CLOSE_VERB: ['constant', 5],"
    "SaveLayerInitWithPrevious: ['constant', 4],"
    "SaveLayerF16ColorType: ['constant', 16],"
    "ShadowTransparentOccluder: ['constant', 1],"
    "ShadowGeometricOnly: ['constant', 2],"
    "ShadowDirectionalLight: ['constant', 4],"
    "_GlyphRunFlags_isWhiteSpace: ['constant', 1],"
    "TracedShader: ['record', 'shader debugTrace'],"
    "RuntimeEffectUniform: ['record', 'columns rows slot isInteger'],"
    "ImageInfo: ['record', 'width height colorType alphaType colorSpace'],"
    "StrokeOpts: ['record', 'width miter_limit join cap precision']"
    "};";

// The paragraph list and its enumerations, constants and records.
const char* kParagraphList =
    "var expected = {"
    "Paragraph: ['class', 'didExceedMaxLines getAlphabeticBaseline getGlyphPositionAtCoordinate getHeight"
    " getIdeographicBaseline getLineMetrics getLineMetricsAt getLineNumberAt getLongestLine "
    "getMaxIntrinsicWidth getMaxWidth getMinIntrinsicWidth getNumberOfLines "
    "_getClosestGlyphInfoAtCoordinate _getGlyphInfoAt _getRectsForPlaceholders _getRectsForRange "
    "getShapedLines getWordBoundary layout unresolvedCodepoints', ''],"
    "ParagraphBuilder: ['class', 'addText build pop reset _pushStyle _pushPaintStyle _addPlaceholder "
    "getText _setWordsUtf8 _setWordsUtf16 _setGraphemeBreaksUtf8 _setGraphemeBreaksUtf16 "
    "_setLineBreaksUtf8 _setLineBreaksUtf16', '_Make _MakeFromFontProvider _MakeFromFontCollection "
    "_ShapeText RequiresClientICU'],"
    "TypefaceFontProvider: ['class', 'countFamilies getFamilyName matchFamilyStyle _makeTypefaceFromData "
    "_registerFont', 'Make'],"
    "FontCollection: ['class', 'setDefaultFontManager enableFontFallback', 'Make'],"
    "Affinity: ['enum', 'Upstream:0 Downstream:1'],"
    "DecorationStyle: ['enum', 'Solid:0 Double:1 Dotted:2 Dashed:3 Wavy:4'],"
    "FontSlant: ['enum', 'Upright:0 Italic:1 Oblique:2'],"
    "FontWeight: ['enum', 'Invisible:0 Thin:100 ExtraLight:200 Light:300 Normal:400 Medium:500 "
    "SemiBold:600 Bold:700 ExtraBold:800 Black:900 ExtraBlack:1000'],"
    "FontWidth: ['enum', 'UltraCondensed:1 ExtraCondensed:2 Condensed:3 SemiCondensed:4 Normal:5 "
    "SemiExpanded:6 Expanded:7 ExtraExpanded:8 UltraExpanded:9'],"
    "PlaceholderAlignment: ['enum', 'Baseline:0 AboveBaseline:1 BelowBaseline:2 Top:3 Bottom:4 "
    "Middle:5'],"
    "RectHeightStyle: ['enum', 'Tight:0 Max:1 IncludeLineSpacingMiddle:2 IncludeLineSpacingTop:3 "
    "IncludeLineSpacingBottom:4 Strut:5'],"
    "RectWidthStyle: ['enum', 'Tight:0 Max:1'],"
    "TextAlign: ['enum', 'Left:0 Right:1 Center:2 Justify:3 Start:4 End:5'],"
    "TextBaseline: ['enum', 'Alphabetic:0 Ideographic:1'],"
    "TextDirection: ['enum', 'LTR:1 RTL:0'],"
    "TextHeightBehavior: ['enum', 'All:0 DisableFirstAscent:1 DisableLastDescent:2 DisableAll:3'],"
    "LineBreakType: ['enum', 'SoftLineBreak:0 HardLineBreak:100'],"
    "NoDecoration: ['constant', 0],"
    "UnderlineDecoration: ['constant', 1],"
    "OverlineDecoration: ['constant', 2],"
    "LineThroughDecoration: ['constant', 4],"
    "PositionWithAffinity: ['record', 'pos affinity'],"
    "FontStyle: ['record', 'slant weight width'],"
    "ParagraphStyle: ['record', 'disableHinting disableSubpixel coreTextGlyphs coreTextHorizontalPhases "
    "localBaselineScale advanceRoundingScale deferOverlongWords _ellipsisPtr _ellipsisLen "
    "heightMultiplier maxLines replaceTabCharacters textAlign textDirection textHeightBehavior textStyle "
    "strutStyle applyRoundingHack'],"
    "StrutStyle: ['record', '_fontFamiliesPtr _fontFamiliesLen strutEnabled fontSize fontStyle "
    "heightMultiplier halfLeading leading forceStrutHeight'],"
    "TextStyle: ['record', '_colorPtr _foregroundColorPtr _backgroundColorPtr decoration "
    "decorationThickness _decorationColorPtr decorationStyle _fontFamiliesPtr _fontFamiliesLen fontSize "
    "letterSpacing wordSpacing heightMultiplier halfLeading _localePtr _localeLen fontStyle _shadowLen "
    "_shadowColorsPtr _shadowOffsetsPtr _shadowBlurRadiiPtr _fontFeatureLen _fontFeatureNamesPtr "
    "_fontFeatureValuesPtr _fontVariationLen _fontVariationAxesPtr _fontVariationValuesPtr'],"
    "URange: ['record', 'start end']"
    "};";

// Checks the lists in the same way one after the other, then goes beyond names: that a class is
// registered does not show that its constructor accepts every argument count, nor that inheritance
// between two classes works, so those are tried by calling them.
TEST_F(DrawingVocabulary, EveryNameOfTheMainAndParagraphListsHasItsKind) {
  // The drawing helpers are enough, with no font bytes loaded: the names are only looked up, and
  // the fonts constructed below are given null for their typeface or no arguments whatever.
  auto realm = start("render", 1, drawingHelpers());
  // Both lists assign the same variable, so each is joined to its own copy of namesCheck and runs
  // as a separate case; an empty answer means nothing was found wrong. The constructor case gives
  // one character per function: '+' for an object, '0' for a result that is falsy and '!' for a
  // throw. The position of a character that is not '+' therefore names the failing call: the
  // eighth is K.Font with four arguments. setColorInt and _drawColor are called twice in a row,
  // first without and then with their optional last argument. Adding a function means adding a '+'
  // to the expected string.
  expectAll(
      realm,
      {
          {"the main list", std::string(kMainList) + namesCheck, ""},
          {"the paragraph list", std::string(kParagraphList) + namesCheck, ""},
          {"a font provider is a font manager", "K.TypefaceFontProvider.Make() instanceof K.FontMgr", "true"},
          {"constructors and overloads take each of their argument counts",
           "var path = K.Path.MakeFromSVGString('M0 0 L4 4'), ok = [];"
           "[function () { return new K.Canvas(); }, function () { return new K.Canvas(4, 4); },"
           " function () { return new K.PathBuilder(); }, function () { return new K.PathBuilder(path); },"
           " function () { return new K.Font(); }, function () { return new K.Font(null); },"
           " function () { return new K.Font(null, 12); }, function () { return new K.Font(null, 12, 1, 0); },"
           " function () { return new K.ContourMeasureIter(path, false, 1); },"
           " function () { var p = new K.Paint(); p.setColorInt(0xff00ff00); p.setColorInt(0xff00ff00, null); return p; },"
           " function () { var c = surface(2, 2)[1]; c._drawColor(env.f32([1, 0, 0, 1])); c._drawColor(env.f32([1, 0, 0, 1]),"
           "   K.BlendMode.Src); return c; }]"
           ".map(function (f) { try { return f() ? '+' : '0'; } catch (e) { return '!'; } }).join('')",
           "+++++++++++"},
          {"nothing fatal was reported", "JSON.stringify(stderrText) + aborts", "\"\"0"},
      });
}

// Every entry this system cannot honour, in one place (the README's "What cannot run here" says
// why): each answers what CanvasKit answers for input it cannot take, or its thrown error.
TEST_F(DrawingVocabulary, EntriesThatCannotRunHereFailAsTheLibraryFails) {
  // made() answers '+' for a truthy result and '-' for null or false, so it serves both for calls
  // that return an object and for pixel reads and writes that report success. It catches nothing:
  // a call that throws does not pass as a '-'. withType() starts from a 4 by 4 premultiplied
  // description and changes the colour type, and the colour space only if one is given. px has 8 *
  // 8 * 16 = 1024 bytes, well above the 4 rows of 64 bytes that the widest type, RGBA_F32 at 16
  // bytes a pixel, needs.
  auto realm = start("render", 1,
                     drawingHelpers() +
                         "var sc = surface(8, 8), c = sc[1], px = m._malloc(8 * 8 * 16);"
                         "function withType(type, space) { var i = info(4, 4, K.AlphaType.Premul); i.colorType = type;"
                         "  if (space) i.colorSpace = space; return i; }"
                         "function made(f) { return f() ? '+' : '-'; }");
  // Refusals are set beside something that works, to show the cause: rows of 64 bytes fit even
  // RGBA_F32, so a '-' there is due to the type, and the polygon of 2,000 lines combines while
  // 25,000 is over the limit. big is made even-odd because a winding path would need no
  // conversion. The backdrop is half-transparent red laid over itself: 128 + 128 * 127 / 255 is
  // about 192. Edges fading to transparent would leave the corner lower, so 192 for all four modes
  // shows clamping, even with a Decal blur.
  expectAll(
      realm,
      {
          {"effect source text: null, with the reason handed to onError",
           "var said = []; var cb = {onError: function (t) { said.push(t.length > 0); }};"
           "[K.RuntimeEffect._Make('half4 main(float2 p) { return half4(1); }', cb),"
           " K.RuntimeEffect._MakeForBlender('half4 main(half4 s, half4 d) { return s; }', cb), said.join(' ')].join()",
           ",,true true"},
          {"tracing: neither shader nor trace",
           "var sh = K.Shader._MakeColor(env.f32([1, 0, 0, 1]), null), t = K.RuntimeEffect.MakeTraced(sh, 0, 0);"
           "[t.shader, t.debugTrace].join()",
           ","},
          {"WEBP encoding gives nothing",
           "var img = K._MakeImage(info(2, 2), env.give(new Array(16).fill(255)), 16, 8);"
           "[img._encodeToBytes(K.ImageFormat.WEBP, 100).length, img._encodeToBytes(K.ImageFormat.PNG, 100).length > 0].join()",
           "0,true"},
          {"surfaces of colour types but RGBA_8888, BGRA_8888 and RGBA_F16 are null (in the type's order)",
           "['Alpha_8', 'RGB_565', 'RGBA_8888', 'BGRA_8888', 'RGBA_1010102', 'RGB_101010x', 'Gray_8', 'RGBA_F16',"
           " 'RGB_F16F16F16x', 'RGBA_F32'].map(function (n) {"
           "  return made(function () { return K.Surface._makeRasterDirect(withType(K.ColorType[n]), px, 4 * 16); }); }).join('')",
           "--++---+--"},
          {"images from pixels of colour types but 8-bit RGBA and BGRA are null",
           "['Alpha_8', 'RGB_565', 'RGBA_8888', 'BGRA_8888', 'RGBA_1010102', 'RGB_101010x', 'Gray_8', 'RGBA_F16',"
           " 'RGB_F16F16F16x', 'RGBA_F32'].map(function (n) {"
           "  return made(function () { return K._MakeImage(withType(K.ColorType[n]), env.give(new Array(256).fill(0)), 256, 64); });"
           "}).join('')",
           "--++------"},
          {"pixels in Display P3 or Adobe RGB: no surface, image, read or write",
           "var spaces = [K.ColorSpace._MakeDisplayP3(), K.ColorSpace._MakeAdobeRGB()];"
           "spaces.map(function (cs) { var i = withType(K.ColorType.RGBA_8888, cs);"
           "  return [made(function () { return K.Surface._makeRasterDirect(i, px, 16); }),"
           "    made(function () { return c._makeSurface(i); }),"
           "    made(function () { return K._MakeImage(i, env.give(new Array(64).fill(0)), 64, 16); }),"
           "    made(function () { return c._readPixels(i, px, 16, 0, 0); }),"
           "    made(function () { return c._writePixels(i, px, 16, 0, 0); })].join(''); }).join(' ')",
           "----- -----"},
          {"the spaces are still named and compared as CanvasKit does",
           "var p3 = K.ColorSpace._MakeDisplayP3(); [K.ColorSpace.Equals(p3, K.ColorSpace._MakeDisplayP3()),"
           " K.ColorSpace.Equals(p3, K.ColorSpace._MakeSRGB()), K.ColorSpace.Equals(p3, K.ColorSpace._MakeAdobeRGB())].join()",
           "true,false,false"},
          {"boolean operations on paths of more than 20,000 lines are null",
           "function polygon(n) { var cmds = [];"
           "  for (var i = 0; i < n; i++) { var a = 2 * Math.PI * i / n; cmds.push(i ? 1 : 0, 4 + 3 * Math.cos(a), 4 + 3 * Math.sin(a)); }"
           "  cmds.push(5); return K.Path._MakeFromCmds(env.f32(cmds), cmds.length); }"
           "var small = polygon(2000), big = polygon(25000); big.setFillType(K.FillType.EvenOdd);"
           "[made(function () { return K.Path.MakeFromOp(small, small, K.PathOp.Union); }),"
           " made(function () { return K.Path.MakeFromOp(big, small, K.PathOp.Union); }),"
           " made(function () { return big._makeSimplified(); }), made(function () { return big.makeAsWinding(); })].join('')",
           "+---"},
          {"a layer's backdrop reads clamped edges whatever its tile mode",
           "function backdropCorner(mode) { var t = surface(8, 8); t[1]._clear(env.f32([1, 0, 0, 0.5]));"
           "  t[1]._saveLayer(null, 0, K.ImageFilter.MakeBlur(3, 3, K.TileMode.Decal, null), 0, mode); t[1].restore();"
           "  return memPixel(t[2], 8, 0, 0); }"
           "[K.TileMode.Decal, K.TileMode.Repeat, K.TileMode.Mirror, K.TileMode.Clamp].map(backdropCorner).join('|')",
           "255 0 0 192|255 0 0 192|255 0 0 192|255 0 0 192"},
          {"the decode cache never holds decoded pixels",
           "var png = K._MakeImage(info(2, 2), env.give(new Array(16).fill(255)), 16, 8)._encodeToBytes(K.ImageFormat.PNG, 100);"
           "var copy = Array.from(png); K._decodeImage(env.give(copy), copy.length); K.getDecodeCacheUsedBytes()",
           "0"},
          {"nothing fatal was reported", "JSON.stringify(stderrText) + aborts", "\"\"0"},
      });
}

}  // namespace
}  // namespace tarvo::render::testing
