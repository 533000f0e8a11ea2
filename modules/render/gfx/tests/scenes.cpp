/*
 * Draws a fixed set of test pictures and several larger frames through the Canvas interface, so
 * that rendering can be exercised with known input. The small scenes are private functions taking
 * just a canvas; goldenScenes pairs each with a name and a pixel size. The frame functions take a
 * target size instead, and those with a 1170 by 2532 layout scale it to fit. Images come from
 * testPatternPixels, which computes its pixels, so no asset is loaded. Each function balances its
 * own saves and restores, leaving the caller's matrix and clip as they were.
 */
#include "scenes.h"

#include "gfx/color_filters.h"
#include "gfx/image_filters.h"
#include "gfx/lattice.h"
#include "gfx/shadows.h"
#include "gfx/vertices.h"
#include "gfx/shaders.h"

#include <cmath>

namespace tarvo::gfx::scenes {

namespace {

// Paints are returned by value, so a scene can go on to add a filter, shader or blend mode without
// touching another draw.
Paint fill(Color c, bool aa = true) {
  Paint p;
  p.setColor(c);
  p.setAntiAlias(aa);
  return p;
}

Paint stroke(Color c, float w, bool aa = true) {
  Paint p = fill(c, aa);
  p.setStyle(PaintStyle::kStroke);
  p.setStrokeWidth(w);
  return p;
}

// Steps 144 degrees at a time round the circle, starting from the top, so the line visits every
// second point and crosses itself. The middle pentagon is therefore wound twice, which is what
// makes the fill type visible in evenOddPaths.
Path star(float cx, float cy, float r) {
  Path p;
  for (int i = 0; i < 5; ++i) {
    double a = -M_PI / 2 + i * 4 * M_PI / 5;
    float x = cx + r * float(std::cos(a)), y = cy + r * float(std::sin(a));
    if (i == 0) p.moveTo(x, y);
    else p.lineTo(x, y);
  }
  p.close();
  return p;
}

void roundedRectsAndClips(Canvas& c) {
  c.clear(0xffffffff);
  // The same shape is drawn with and without anti-aliasing. Its edges sit on half pixels, so
  // smoothing gives partly covered edge pixels while the hard version must choose in or out.
  c.drawRRect(RRect::makeRectXY(Rect::makeLTRB(10.5f, 10.5f, 90.5f, 60.5f), 12, 12), fill(0xff2a6fdb));
  c.drawRRect(RRect::makeRectXY(Rect::makeLTRB(110.5f, 10.5f, 190.5f, 60.5f), 12, 12), fill(0xff2a6fdb, false));
  // Each corner has its own horizontal and vertical radius, and the zero pair leaves one corner
  // square. The largest two radii add up to 50 on either axis, which fits the 80 by 65 box, so
  // none has to be shrunk.
  c.drawRRect(RRect::makeRectRadii(Rect::makeLTRB(10, 75, 90, 140), {Point{30, 20}, {4, 4}, {20, 30}, {0, 0}}),
              stroke(0xffdb3a2a, 5));
  c.save();
  // A hard clip cutting through an anti-aliased shape, then an anti-aliased round clip.
  c.clipRect(Rect::makeLTRB(100, 70, 170, 145), false);
  // Clips intersect, so drawing survives just where both allow it. The disc reaches x = 190, but
  // the hard clip cuts it at 170, inside the round clip's right edge of 195.
  c.clipRRect(RRect::makeRectXY(Rect::makeLTRB(105, 75, 195, 140), 25, 25), true);
  c.drawCircle(150, 108, 40, fill(0xff1f9d55));
  c.restore();
}

// Subtracts a hard rectangle and then a smooth circle from the clip, so the red fill appears
// everywhere in its rectangle except in those two overlapping holes.
void differenceClip(Canvas& c) {
  c.clear(0xfff4f0e8);
  c.save();
  c.clipRect(Rect::makeLTRB(60, 30, 140, 110), ClipOp::kDifference, false);
  Path hole;
  hole.addCircle(40, 40, 25);
  c.clipPath(hole, ClipOp::kDifference, true);
  c.drawRect(Rect::makeLTRB(10, 10, 190, 140), fill(0xffc0392b));
  c.restore();
  // Drawn after the restore, so the outline is not clipped and marks exactly where the rectangle
  // was cut out.
  c.drawRect(Rect::makeLTRB(60, 30, 140, 110), stroke(0xff000000, 1));
}

void evenOddPaths(Canvas& c) {
  c.clear(0xffffffff);
  Path s = star(50, 60, 45);
  s.setFillType(PathFillType::kEvenOdd);
  c.drawPath(s, fill(0xff8e44ad));
  // This star keeps the path's default fill type, for comparison with the even-odd one, whose
  // doubly wound centre stays empty.
  Path w = star(150, 60, 45);
  c.drawPath(w, fill(0xff16a085));
  Path ring;
  // Points inside the small circle are enclosed twice, an even count, so the even-odd rule leaves
  // a hole whichever way the circles run.
  ring.addCircle(100, 120, 25).addCircle(100, 120, 12, PathDirection::kCW);
  ring.setFillType(PathFillType::kEvenOdd);
  c.drawPath(ring, fill(0xffd35400));
}

// Varies the cap by row and the join by column, over one zigzag.
void dashedStrokes(Canvas& c) {
  c.clear(0xffffffff);
  const StrokeCap caps[] = {StrokeCap::kButt, StrokeCap::kRound, StrokeCap::kSquare};
  const StrokeJoin joins[] = {StrokeJoin::kMiter, StrokeJoin::kRound, StrokeJoin::kBevel};
  for (int row = 0; row < 3; ++row)
    for (int col = 0; col < 3; ++col) {
      Paint p = stroke(0xff203040, 7);
      p.setStrokeCap(caps[row]);
      p.setStrokeJoin(joins[col]);
      // Dashes of 18 alternate with gaps of 9, starting 3 units into the pattern, so the first
      // dash is 15 long. Round and square caps add half the stroke width, 3.5, at both ends of a
      // dash, narrowing a gap from 9 to 2; a wider stroke would close it.
      p.setPathEffect(DashPathEffect::make({18, 9}, 3));
      float x = 15 + col * 65.f, y = 15 + row * 45.f;
      Path zig;
      zig.moveTo(x, y + 25).lineTo(x + 18, y).lineTo(x + 36, y + 25).lineTo(x + 52, y + 5);
      c.drawPath(zig, p);
    }
}

void layers(Canvas& c) {
  c.clear(0xffffffff);
  c.drawRect(Rect::makeLTRB(0, 0, 200, 75), fill(0xff3a7bd5));
  // Alpha over the whole group: the overlap is not darker than the rest.
  Rect left = Rect::makeLTRB(5, 5, 105, 145);
  // The circles' centres are 30 apart with radius 32, so they overlap heavily. Both are drawn
  // opaque into the layer and the half alpha is applied once, at the restore; putting the alpha on
  // each circle would darken the overlap.
  c.saveLayerAlphaf(&left, 0.5f);
  c.drawCircle(40, 75, 32, fill(0xffe74c3c));
  c.drawCircle(70, 75, 32, fill(0xffe74c3c));
  c.restore();
  // Starting from what is underneath: a clear inside the layer shows the old pixels.
  Rect right = Rect::makeLTRB(110, 10, 195, 140);
  Paint layerPaint;
  layerPaint.setAlphaf(0.8f);
  SaveLayerRec rec;
  // The record holds plain pointers to the bounds and the paint, so both locals must outlive the
  // saveLayer call.
  rec.bounds = &right;
  rec.paint = &layerPaint;
  rec.flags = kSaveLayerInitWithPrevious;
  c.saveLayer(rec);
  c.drawRect(Rect::makeLTRB(120, 50, 185, 100), fill(0xfff1c40f));
  Paint punch = fill(0x00000000);
  // Clear mode erases whatever it covers regardless of the paint's colour. With ordinary blending,
  // a fully transparent paint would change nothing.
  punch.setBlendMode(BlendMode::kClear);
  c.drawCircle(152, 75, 12, punch);
  c.restore();
}

Ref<Image> patternImage() { return Image::makeFromRGBA(32, 32, testPatternPixels(32, 32)); }

// Compares four sampling modes under enlargement and reduction: 32 pixels go to 45 units in the
// top row (about 1.4 times) and to 13 in the next (about 0.4 times), where mipmaps matter.
void imageSampling(Canvas& c) {
  c.clear(0xff808080);
  Ref<Image> image = patternImage();
  const SamplingOptions modes[] = {SamplingOptions::nearest(), SamplingOptions::linear(),
                                   SamplingOptions::linear(MipmapMode::kLinear), SamplingOptions::mitchell()};
  for (int i = 0; i < 4; ++i) {
    // Magnified (top row) and minified (bottom row), each mode in its column.
    c.drawImageRect(image.get(), Rect::makeXYWH(5 + i * 50.f, 5, 45, 45), modes[i]);
    // The source rectangle used below, 8 to 16, lines up with the pattern's 4-pixel checks. It
    // holds whole checks, so any colour bleeding in from outside shows at its borders.
    c.drawImageRect(image.get(), Rect::makeXYWH(10 + i * 50.f, 60, 13, 13), modes[i]);
    // A sub-rectangle, strict and fast: only fast may bleed neighbouring texels.
    c.drawImageRect(image.get(), Rect::makeLTRB(8, 8, 16, 16), Rect::makeXYWH(5 + i * 50.f, 85, 20, 20), modes[i],
                    nullptr, SrcRectConstraint::kStrict);
    c.drawImageRect(image.get(), Rect::makeLTRB(8, 8, 16, 16), Rect::makeXYWH(28 + i * 50.f, 85, 20, 20), modes[i],
                    nullptr, SrcRectConstraint::kFast);
  }
}

void perspectiveImage(Canvas& c) {
  c.clear(0xffffffff);
  Ref<Image> image = patternImage();
  // Corners are matched by index, clockwise from the top left in both arrays. The square becomes a
  // trapezoid 80 wide at the top and 180 at the bottom, which needs a perspective matrix;
  // reordering just one array would twist the image.
  const Point src[4] = {{0, 0}, {32, 0}, {32, 32}, {0, 32}};
  const Point dst[4] = {{60, 15}, {140, 15}, {190, 140}, {10, 140}};
  auto m = Matrix::polyToPoly(src, dst);
  // Leaving here comes before the save, so the canvas state stays balanced and the scene is simply
  // white if no matrix can be found.
  if (!m) return;
  c.save();
  c.concat(*m);
  Paint aa;
  aa.setAntiAlias(true);
  c.drawImage(image.get(), 0, 0, SamplingOptions::linear(MipmapMode::kLinear), &aa);
  c.restore();
}

// Columns: linear, radial, two-point conical, sweep, each with a rotating and scaling local
// matrix; rows: clamp, repeat, mirror, decal. Each cell is 60 × 60 with a grey backdrop.
void gradients(Canvas& c) {
  c.clear(0xff606060);
  const std::vector<Color4f> colors = {{1, 0.2f, 0.2f, 1}, {1, 0.9f, 0.1f, 0.6f}, {0.1f, 0.4f, 1, 1}};
  const std::vector<float> positions = {0, 0.4f, 1};
  const TileMode tiles[] = {TileMode::kClamp, TileMode::kRepeat, TileMode::kMirror, TileMode::kDecal};
  for (int row = 0; row < 4; ++row)
    for (int col = 0; col < 4; ++col) {
      // Local space is centred on the cell; the gradient is half the cell across.
      Matrix local = Matrix::translate(32 + col * 64.f, 32 + row * 64.f);
      local.preRotate(20.f + col * 15);
      local.preScale(1.f, 0.8f);
      Ref<Shader> shader;
      switch (col) {
        // The linear ramp is 16 units long in a 60-unit cell, so most of the cell lies beyond its
        // ends, where the tile mode decides the colour. The sweep likewise covers 180 degrees,
        // from 45 to 225, leaving half the turn to the tile mode.
        case 0: shader = GradientShader::makeLinear({-8, 0}, {8, 0}, colors, positions, tiles[row], &local); break;
        case 1: shader = GradientShader::makeRadial({0, 0}, 10, colors, positions, tiles[row], &local); break;
        case 2:
          shader = GradientShader::makeTwoPointConical({-6, 0}, 2, {4, 0}, 12, colors, positions, tiles[row], &local);
          break;
        default: shader = GradientShader::makeSweep({0, 0}, 45, 225, colors, positions, tiles[row], &local); break;
      }
      Paint p;
      p.setShader(shader);
      c.drawRect(Rect::makeXYWH(2 + col * 64.f, 2 + row * 64.f, 60, 60), p);
    }
}

// The test pattern as a shader, scaled down and rotated, in the four tile modes, the last
// two with linear and cubic sampling.
void imageShaderTiles(Canvas& c) {
  c.clear(0xff808080);
  Ref<Image> image = patternImage();
  const TileMode tiles[] = {TileMode::kClamp, TileMode::kRepeat, TileMode::kMirror, TileMode::kDecal};
  const SamplingOptions sampling[] = {SamplingOptions::nearest(), SamplingOptions::linear(), SamplingOptions::linear(),
                                      SamplingOptions::mitchell()};
  for (int i = 0; i < 4; ++i) {
    // One copy of the 32-pixel image is 19.2 units across after the 0.6 scale, so the 64 by 92
    // shape spans several copies and shows how they repeat.
    Matrix local = Matrix::translate(30 + i * 70.f, 30);
    local.preRotate(15);
    local.preScale(0.6f, 0.6f);
    Paint p;
    p.setShader(ImageShader::make(image, tiles[i], tiles[i], sampling[i], &local));
    p.setAntiAlias(true);
    c.drawRRect(RRect::makeRectXY(Rect::makeXYWH(4 + i * 70.f, 4, 64, 92), 10, 10), p);
  }
}

// Colour filters over a gradient: none, greyscale matrix, blend with a colour (modulate),
// and their composition.
void colorFilters(Canvas& c) {
  c.clear(0xffffffff);
  // Four rows of five factors give red, green, blue and alpha, the fifth factor being a constant
  // offset. The first three rows are equal, so the channels come out alike, and their weights add
  // up to 1, so white stays white. The last row passes alpha through.
  const std::array<float, 20> grey = {0.2126f, 0.7152f, 0.0722f, 0, 0, 0.2126f, 0.7152f, 0.0722f, 0, 0,
                                      0.2126f, 0.7152f, 0.0722f, 0, 0, 0,       0,       0,       1, 0};
  Ref<ColorFilter> filters[] = {nullptr, MatrixColorFilter::make(grey),
                                BlendColorFilter::make({1, 0.5f, 0, 1}, BlendMode::kModulate),
                                ComposeColorFilter::make(BlendColorFilter::make({0, 0, 1, 0.5f}, BlendMode::kSrcOver),
                                                         MatrixColorFilter::make(grey))};
  // The null first entry leaves its row unfiltered as a reference. The last gradient stop has
  // alpha 0.3, so the right-hand end also shows how each filter treats translucent colours.
  for (int i = 0; i < 4; ++i) {
    Paint p;
    p.setShader(GradientShader::makeLinear(
        {0, 0}, {190, 0}, {{1, 0, 0, 1}, {0, 1, 0, 1}, {0, 0, 1, 1}, {1, 1, 1, 0.3f}}, {}, TileMode::kClamp));
    p.setColorFilter(filters[i]);
    c.drawRect(Rect::makeXYWH(5, 5 + i * 25.f, 190, 20), p);
  }
  // A solid paint through the greyscale filter.
  Paint solid = fill(0xffff8000);
  solid.setColorFilter(filters[1]);
  c.drawCircle(100, 125, 12, solid);
}

// Fills the rectangle with whole cells from its top left, which is light. The counts are
// truncated, so a remainder narrower than a cell stays unpainted, and the cell size must not be
// zero. Anti-aliasing is off so that neighbouring cells meet without soft seams.
void checkerboard(Canvas& c, const Rect& r, float cell) {
  Paint dark = fill(0xff203040, false), light = fill(0xfff0e0a0, false);
  int nx = int(r.width() / cell), ny = int(r.height() / cell);
  for (int y = 0; y < ny; ++y)
    for (int x = 0; x < nx; ++x)
      c.drawRect(Rect::makeXYWH(r.left + x * cell, r.top + y * cell, cell, cell), (x + y) % 2 ? dark : light);
}

// A checkerboard blurred inside a layer bounded to it, in each tile mode (clamp, repeat,
// mirror, decal), under a 1.25 scale so the sigma scales too.
void blurTiles(Canvas& c) {
  c.clear(0xffffffff);
  const TileMode tiles[] = {TileMode::kClamp, TileMode::kRepeat, TileMode::kMirror, TileMode::kDecal};
  c.scale(1.25f, 1.25f);
  // Each cell's clip is 7 units wider than its layer: the tile modes extend the layer's
  // edges out to the clip, decal fades within it.
  for (int i = 0; i < 4; ++i) {
    Rect cell = Rect::makeXYWH(10 + i * 60.f, 10, 40, 40);
    // The clip has to be set before the layer opens, because it limits the filtered result when
    // the layer is drawn back. The first restore blurs and draws the layer, the second drops the
    // clip. Clips are 54 units wide at a spacing of 60, so neighbours do not touch.
    c.save();
    c.clipRect(cell.makeOutset(7, 7));
    Paint layer;
    layer.setImageFilter(ImageFilters::blur(3, 3, tiles[i]));
    c.saveLayer(&cell, &layer);
    checkerboard(c, cell, 8);
    c.restore();
    c.restore();
  }
}

// A frosted panel: a layer whose backdrop (stripes and a disc) is blurred, under a
// translucent white fill; the panel is rotated a little so its edges are not on pixels.
void backdropBlur(Canvas& c) {
  c.clear(0xffffffff);
  for (int i = 0; i < 10; ++i) c.drawRect(Rect::makeXYWH(i * 20.f, 0, 10, 150), fill(i % 2 ? 0xff007aff : 0xffff9500));
  c.drawCircle(100, 75, 35, fill(0xff34c759));
  Rect panel = Rect::makeLTRB(30, 40, 170, 110);
  Ref<ImageFilter> frost = ImageFilters::blur(6, 6, TileMode::kClamp);
  c.save();
  // The rotation about the disc's centre comes before the clip, so the clip, the layer bounds and
  // the white fill all tilt together.
  c.rotate(4, 100, 75);
  c.clipRect(panel, ClipOp::kIntersect, true);
  SaveLayerRec rec;
  rec.bounds = &panel;
  // The record takes a plain pointer, so the local reference must keep the filter alive across the
  // saveLayer call.
  rec.backdrop = frost.get();
  c.saveLayer(rec);
  // The fill's alpha is 0x4d of 255, about 30 percent, so the blurred stripes still show through.
  c.drawRect(panel, fill(0x4dffffff));
  c.restore();
  c.restore();
}

// Drop shadows of rounded rects (with the shape, and shadow only), an offset, a colour-
// filtered blur and a blurred mask filter, with and without the matrix's scale.
void shadowsAndBlurs(Canvas& c) {
  c.clear(0xfff4f4f4);
  Paint card = fill(0xff3a7bd5);
  card.setImageFilter(ImageFilters::dropShadow(4, 6, 3, 3, {0, 0, 0, 0.5f}, false));
  c.drawRRect(RRect::makeRectXY(Rect::makeXYWH(15, 15, 70, 45), 10, 10), card);
  Paint only = fill(0xff3a7bd5);
  only.setImageFilter(ImageFilters::dropShadow(4, 6, 3, 3, {0.8f, 0, 0, 0.8f}, true));
  c.drawRRect(RRect::makeRectXY(Rect::makeXYWH(110, 15, 70, 45), 10, 10), only);
  Paint moved = fill(0xff2e9e5b);
  moved.setImageFilter(ImageFilters::compose(ImageFilters::offset(10, 5), ImageFilters::blur(2, 2, TileMode::kDecal)));
  c.drawCircle(40, 105, 18, moved);
  Paint mask = fill(0xffd54a3a);
  mask.setMaskFilter(BlurMaskFilter::make(BlurStyle::kNormal, 3));
  c.save();
  // Translation comes before scale, so the offset stays 110 by 85 pixels while the circles and the
  // space between them double.
  c.translate(110, 85);
  c.scale(2, 2);
  c.drawCircle(10, 10, 8, mask);  // sigma 6 on the device
  mask.setMaskFilter(BlurMaskFilter::make(BlurStyle::kNormal, 3, false));
  c.drawCircle(30, 10, 8, mask);  // sigma 3 on the device
  c.restore();
}

// A nine-patch stretched wide and shrunk below its fixed cells, and a lattice with a
// transparent centre and a fixed-colour corner.
void lattices(Canvas& c) {
  c.clear(0xffd0d0d0);
  Ref<Image> image = patternImage();
  c.drawImageNine(image.get(), IRect::makeLTRB(8, 8, 24, 24), Rect::makeXYWH(5, 5, 190, 40), FilterMode::kNearest);
  // The fixed corners are 8 pixels each, so a side needs 16 units before the middle gets anything.
  // A 12-unit target is too small for them, which exercises the shrinking case.
  c.drawImageNine(image.get(), IRect::makeLTRB(8, 8, 24, 24), Rect::makeXYWH(5, 50, 12, 12), FilterMode::kLinear);
  Lattice lattice;
  // Two divisions on each axis cut the image into 3 by 3 cells, so the type and colour lists must
  // each hold nine entries, row by row. Entry 0 is the top-left corner, which takes the red, and
  // entry 4 is the centre.
  lattice.xDivs = {4, 28};
  lattice.yDivs = {4, 28};
  using T = Lattice::RectType;
  lattice.rectTypes = {T::kFixedColor, T::kDefault, T::kDefault, T::kDefault, T::kTransparent,
                       T::kDefault,    T::kDefault, T::kDefault, T::kDefault};
  lattice.colors = {0xffe02020, 0, 0, 0, 0, 0, 0, 0, 0};
  c.drawImageLattice(image.get(), lattice, Rect::makeXYWH(30, 50, 160, 70), FilterMode::kLinear);
}

// Meshes: the test image on a warped indexed quad grid through texture coordinates, a fan
// of vertex colours, and a strip whose colours modulate the image.
void meshes(Canvas& c) {
  c.clear(0xffffffff);
  Ref<Image> image = patternImage();
  Paint textured;
  textured.setShader(ImageShader::make(image, TileMode::kClamp, TileMode::kClamp, SamplingOptions::linear()));
  std::vector<Point> pos, tex;
  std::vector<uint16_t> indices;
  for (int y = 0; y <= 2; ++y)
    for (int x = 0; x <= 2; ++x) {
      // Builds a 3 by 3 grid of points, shifting the middle row right by 10 and the middle column
      // up by 8. The texture coordinates stay on an even grid, so the image bends with the mesh.
      pos.push_back({10 + x * 40.f + (y == 1 ? 10.f : 0.f), 10 + y * 40.f + (x == 1 ? -8.f : 0.f)});
      tex.push_back({x * 16.f, y * 16.f});
    }
  for (int y = 0; y < 2; ++y)
    for (int x = 0; x < 2; ++x) {
      // Points are numbered row by row, three to a row, so adding 1 moves right and adding 3 moves
      // down. The first quad has corners 0, 1, 3 and 4 and becomes triangles 0, 1, 4 and 0, 4, 3,
      // sharing the diagonal.
      uint16_t a = uint16_t(y * 3 + x), b = uint16_t(a + 1), d = uint16_t(a + 3), e = uint16_t(a + 4);
      indices.insert(indices.end(), {a, b, e, a, e, d});
    }
  c.drawVertices(Vertices::make(Vertices::Mode::kTriangles, pos, tex, {}, indices).get(), BlendMode::kModulate,
                 textured);
  std::vector<Point> fan = {{140, 50}};
  std::vector<Color> fanColors = {0xffffffff};
  // Seven rim points are needed for six triangles: the last lies at a full turn, on top of the
  // first, and closes the fan. Both have even numbers, so both are blue and no colour seam
  // appears.
  for (int k = 0; k <= 6; ++k) {
    float angle = float(k) * 3.14159265f / 3;
    fan.push_back({140 + 40 * std::cos(angle), 50 + 40 * std::sin(angle)});
    fanColors.push_back(k % 2 ? 0xffff0000 : 0xff0000ff);
  }
  // Without a shader the paint's colour is the source: kDst keeps the vertex colours alone.
  c.drawVertices(Vertices::make(Vertices::Mode::kTriangleFan, fan, {}, fanColors).get(), BlendMode::kDst, Paint());
  std::vector<Point> strip, stripTex;
  std::vector<Color> stripColors;
  // Points alternate between the upper and lower edge, as a triangle strip requires. The colour
  // switches from yellow to cyan between points 2 and 3, so the triangles using both sides blend
  // from one to the other.
  for (int k = 0; k < 6; ++k) {
    strip.push_back({10 + k * 36.f, k % 2 ? 140.f : 110.f});
    stripTex.push_back({k * 6.f, k % 2 ? 32.f : 0.f});
    stripColors.push_back(k < 3 ? 0xffffff00 : 0xff00ffff);
  }
  c.drawVertices(Vertices::make(Vertices::Mode::kTriangleStrip, strip, stripTex, stripColors).get(),
                 BlendMode::kModulate, textured);
}

// Rounded cards at rising heights under a point light above the scene's centre: ambient
// alone, spot alone, both; and both under a directional light.
void shadows(Canvas& c) {
  c.clear(0xfff0f0f0);
  const Point3 light{100, -40, 300};
  struct Card {
    float x, y, height;
    Color ambient, spot;
    uint32_t flags;
  } cards[] = {
      {15, 20, 4, 0x40000000, 0, kShadowNone},
      {110, 20, 8, 0, 0x50000000, kShadowTransparentOccluder},
      {15, 95, 16, 0x30000000, 0x40000000, kShadowNone},
      {110, 95, 12, 0x30000000, 0x40000000, kShadowDirectionalLight},
  };
  for (const Card& card : cards) {
    RRect rr = RRect::makeRectXY(Rect::makeXYWH(card.x, card.y, 75, 45), 12, 12);
    // The flag changes what the light values mean: a point light has a position and a radius of
    // 30, a directional one has a direction and uses 0.3 in place of that radius. Both must be
    // switched together.
    Point3 l = card.flags & kShadowDirectionalLight ? Point3{-0.3f, -0.5f, 1} : light;
    drawShadow(c, rr, {0, 0, card.height}, l, card.flags & kShadowDirectionalLight ? 0.3f : 30, card.ambient, card.spot,
               card.flags);
    // The white card goes on after its shadow, hiding the part that falls beneath it.
    c.drawRRect(rr, fill(0xffffffff));
  }
}

}  // namespace

// Computes opaque RGBA bytes, row by row without padding. Red and green vary with the angle round
// the centre, so rotation or flipping shows, while blue is a checkerboard that shows sampling. The
// result depends on the size alone.
std::vector<uint8_t> testPatternPixels(int w, int h) {
  // Widening before multiplying keeps the byte count from overflowing an int.
  std::vector<uint8_t> px(size_t(w) * h * 4);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      uint8_t* p = px.data() + (size_t(y) * w + x) * 4;
      // The half-pixel shift measures from pixel centres. With an even size the middle pixels lie
      // at plus and minus 0.5, so the pattern is symmetrical and the angle is never taken at the
      // exact centre.
      double angle = std::atan2(y - h / 2.0 + 0.5, x - w / 2.0 + 0.5);
      // The cosine stays between -1 and 1, so the value stays between 0 and 255 and fits a byte.
      // Green uses the same wave moved by 2.0944 radians, a third of a turn.
      p[0] = uint8_t(127.5 + 127.5 * std::cos(angle));
      p[1] = uint8_t(127.5 + 127.5 * std::cos(angle + 2.0944));
      // Integer division makes checks 4 pixels wide: pixel (0, 0) gets 255, (4, 0) gets 0 and (4,
      // 4) gets 255 again.
      p[2] = ((x / 4) + (y / 4)) % 2 == 0 ? 255 : 0;
      p[3] = 255;
    }
  return px;
}

// The table is built on the first call and lives until the program ends, so callers may keep the
// reference. The sizes fit the coordinates hard-coded in each scene; enlarging a drawing means
// changing its size here too.
const std::vector<Scene>& goldenScenes() {
  static const std::vector<Scene> scenes = {
      {"rrect_clips", 200, 150, roundedRectsAndClips},
      {"difference_clip", 200, 150, differenceClip},
      {"evenodd_paths", 200, 150, evenOddPaths},
      {"dashed_strokes", 210, 150, dashedStrokes},
      {"layers", 200, 150, layers},
      {"image_sampling", 200, 110, imageSampling},
      {"perspective_image", 200, 150, perspectiveImage},
      {"gradients", 258, 258, gradients},
      {"image_shader_tiles", 284, 100, imageShaderTiles},
      {"color_filters", 200, 140, colorFilters},
      {"blur_tiles", 310, 80, blurTiles},
      {"shadows_and_blurs", 200, 150, shadowsAndBlurs},
      {"lattice", 200, 125, lattices},
      {"meshes", 200, 150, meshes},
      {"shadows", 200, 160, shadows},
      {"backdrop_blur", 200, 150, backdropBlur},
  };
  return scenes;
}

std::vector<Ref<Image>> appFrameImages() {
  std::vector<Ref<Image>> images;
  for (int i = 0; i < 5; ++i) {
    // Sizes cycle through 64, 128 and 256, so the five images measure 64, 128, 256, 64 and 128.
    int size = 64 << (i % 3);
    images.push_back(Image::makeFromRGBA(size, size, testPatternPixels(size, size)));
  }
  return images;
}

// Draws a screen-like mix of boxes, images and translucent groups. The image list must not be
// empty, since its size is used as a divisor; a shorter list than five is reused in turn.
void drawAppFrame(Canvas& c, int width, int height, const std::vector<Ref<Image>>& images) {
  c.save();
  // Everything after this is in 1170 by 2532 units. A 585 by 1266 target gives a scale of 0.5 on
  // both axes; other proportions stretch the picture.
  c.scale(width / 1170.f, height / 2532.f);
  c.clear(0xfff2f2f7);
  for (int i = 0; i < 50; ++i) {
    // Even numbers go left and odd ones right, giving 25 rows. The last row ends at 40 + 24 * 98 +
    // 86 = 2478, so the images and layers below are drawn over the lower boxes and the order
    // matters.
    float x = 30 + (i % 2) * 570.f, y = 40 + (i / 2) * 98.f;
    RRect box = RRect::makeRectXY(Rect::makeXYWH(x, y, 540, 86), 18, 18);
    c.drawRRect(box, fill(0xffffffff));
    c.drawRRect(box, stroke(0xffc7c7cc, 2));
  }
  for (int i = 0; i < 5; ++i) {
    const Image* image = images[size_t(i) % images.size()].get();
    c.drawImageRect(image, Rect::makeXYWH(60 + i * 210.f, 1300, 180, 180), SamplingOptions::linear());
  }
  Rect layerA = Rect::makeLTRB(40, 1550, 1130, 1900);
  // The bounds match the rounded rectangle, and the circle lies inside them, so the two fade as
  // one group instead of showing through each other.
  c.saveLayerAlphaf(&layerA, 0.9f);
  c.drawRRect(RRect::makeRectXY(layerA, 30, 30), fill(0xff007aff));
  c.drawCircle(300, 1725, 120, fill(0xffff9500));
  c.restore();
  Rect layerB = Rect::makeLTRB(40, 1950, 1130, 2450);
  c.saveLayerAlphaf(&layerB, 0.75f);
  c.drawRRect(RRect::makeRectXY(layerB, 40, 40), fill(0xff34c759));
  c.drawRRect(RRect::makeRectXY(layerB.makeInset(40, 40), 30, 30), stroke(0xffffffff, 6));
  c.restore();
  c.restore();
}

// Adds filters, gradients and blurred layers to the box grid of drawAppFrame, with the same need
// for a non-empty image list.
void drawEffectsFrame(Canvas& c, int width, int height, const std::vector<Ref<Image>>& images) {
  c.save();
  c.scale(width / 1170.f, height / 2532.f);
  c.clear(0xfff2f2f7);
  for (int i = 0; i < 50; ++i) {
    float x = 30 + (i % 2) * 570.f, y = 40 + (i / 2) * 98.f;
    RRect box = RRect::makeRectXY(Rect::makeXYWH(x, y, 540, 86), 18, 18);
    c.drawRRect(box, fill(0xffffffff));
    c.drawRRect(box, stroke(0xffc7c7cc, 2));
  }
  for (int i = 0; i < 10; ++i) {
    // Each card has its own filter and so its own shadow pass, ten in all, in two rows of five.
    Paint card = fill(0xffffffff);
    card.setImageFilter(ImageFilters::dropShadow(0, 4, 8, 8, {0, 0, 0, 0.25f}, false));
    c.drawRRect(RRect::makeRectXY(Rect::makeXYWH(60 + (i % 5) * 215.f, 1280 + (i / 5) * 240.f, 180, 200), 16, 16),
                card);
  }
  for (int i = 0; i < 5; ++i) {
    Paint p;
    const float y = 1780 + i * 70.f;
    // The end points are in frame coordinates, not relative to the strip, so each strip needs its
    // own shader made from its y. The ramp runs from the strip's top-left to its bottom-right
    // corner.
    p.setShader(GradientShader::makeLinear({40, y}, {1130, y + 60},
                                           {{0.0f, 0.48f, 1, 1}, {0.35f, 0.78f, 0.98f, 1}, {1, 0.58f, 0, 1}}, {},
                                           TileMode::kClamp));
    c.drawRRect(RRect::makeRectXY(Rect::makeLTRB(40, y, 1130, y + 60), 12, 12), p);
  }
  for (int i = 0; i < 5; ++i) {
    const Image* image = images[size_t(i) % images.size()].get();
    c.drawImageRect(image, Rect::makeXYWH(60 + i * 210.f, 2150, 180, 180), SamplingOptions::linear());
  }
  // Two frosted panels: their content blurred through a layer.
  for (int i = 0; i < 2; ++i) {
    Rect panel = Rect::makeXYWH(60 + i * 540.f, 2360, 510, 140);
    Paint blur;
    blur.setImageFilter(ImageFilters::blur(20, 20, TileMode::kClamp));
    c.save();
    // Without this clip, a blur with sigma 20 would spread the panel's colour past its edges.
    c.clipRect(panel);
    c.saveLayer(&panel, &blur);
    c.drawRect(panel, fill(0xff5856d6));
    c.drawCircle(panel.centerX(), panel.centerY(), 50, fill(0xffffcc00));
    c.restore();
    c.restore();
  }
  c.restore();
}

// Isolates one large drop shadow. The card is centred across the frame, with 135 units free on
// either side of its 900.
void drawShadowedCard(Canvas& c, int width, int height) {
  c.save();
  c.scale(width / 1170.f, height / 2532.f);
  c.clear(0xfff2f2f7);
  Paint card = fill(0xffffffff);
  card.setImageFilter(ImageFilters::dropShadow(0, 12, 24, 24, {0, 0, 0, 0.3f}, false));
  c.drawRRect(RRect::makeRectXY(Rect::makeXYWH(135, 900, 900, 600), 40, 40), card);
  c.restore();
}

// Uses plain fills and strokes alone, with no images, layers or filters, so shape drawing can be
// judged separately.
void drawGeometryFrame(Canvas& c, int width, int height) {
  c.save();
  c.scale(width / 1170.f, height / 2532.f);
  c.clear(0xffffffff);
  for (int i = 0; i < 50; ++i) {
    float x = 30 + (i % 2) * 570.f, y = 40 + (i / 2) * 98.f;
    RRect box = RRect::makeRectXY(Rect::makeXYWH(x, y, 540, 86), 18, 18);
    c.drawRRect(box, fill(i % 3 ? 0xffe5e5ea : 0xffd1d1d6));
    c.drawRRect(box, stroke(0xff8e8e93, 2));
    c.drawCircle(x + 43, y + 43, 28, fill(0xff007aff));
  }
  PathBuilder wave;
  wave.moveTo(0, 2300);
  // Each curve spans 100 units and its control point alternates 100 below and above the line y =
  // 2300, so the wave itself swings by 50. Twelve curves end at x = 1200, past the 1170 edge, so
  // the wave covers the full width.
  for (int i = 0; i < 12; ++i) wave.quadTo(i * 100.f + 50, i % 2 ? 2200.f : 2400.f, (i + 1) * 100.f, 2300);
  wave.lineTo(1170, 2532);
  wave.lineTo(0, 2532);
  wave.close();
  c.drawPath(wave.detach(), fill(0xff34c759));
  c.restore();
}

// Works directly in the given size with no scaling, so sigma is passed on unchanged. All drawing
// goes into one layer covering the screen, and the blur runs over the finished picture at the
// restore.
void drawBlurredScreen(Canvas& c, int width, int height, float sigma) {
  Rect screen = Rect::makeWH(float(width), float(height));
  Paint blur;
  blur.setImageFilter(ImageFilters::blur(sigma, sigma, TileMode::kClamp));
  c.saveLayer(&screen, &blur);
  c.clear(0xffffffff);
  for (int i = 0; i < 40; ++i) {
    // A stripe is half as tall as the spacing, leaving equal white gaps: at height 800 they start
    // every 20 units and are 10 tall. The conversion to float keeps small heights from being
    // rounded down.
    const float y = float(i) * float(height) / 40;
    c.drawRect(Rect::makeXYWH(0, y, float(width), float(height) / 80), fill(i % 2 ? 0xff007aff : 0xffff9500));
  }
  c.drawCircle(width / 2.f, height / 2.f, width / 3.f, fill(0xff34c759));
  c.restore();
}

}  // namespace tarvo::gfx::scenes
