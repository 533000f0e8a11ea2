// The script class Canvas over the drawing layer's canvas, and the enumerations and constants
// its calls use. Every call first checks that the canvas is still there (its surface not
// deleted, its recording not finished); draws into a surface over script memory write the
// pixels back afterwards.
#include <cmath>
#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

#include "gfx/blend_mode.h"
#include "gfx/image.h"
#include "gfx/image_filters.h"
#include "gfx/paint.h"
#include "gfx/path.h"
#include "lanes/pixel_conversions.h"
#include "gfx/picture.h"
#include "module/drawing/drawing_bindings.h"
#include "module/drawing/drawing_values.h"
#include "module/render_module.h"

namespace tarvo::render::drawing {

// Turns script calls into drawing-layer calls, with rectangles, colours, matrices and pixels
// passed as addresses in script memory. Draws read such arguments into local values, then go
// through draw(), which checks the canvas, runs the lambda and lets script pixels follow. Clips,
// matrix changes and queries go through live() and need no write-back. Pixel writes take their own
// route: premultipliedRGBA converts the source, writePixelsInto draws it as an image, and
// writePixels calls drawnInto when that succeeded. registerCanvasClass binds the functions to the
// names scripts use.
gfx::Ref<gfx::Surface> makeRasterSurfaceFor(const ImageInfo& info);

namespace {

using gfx::Canvas;
using gfx::Paint;

// The check without a write-back. A caller that changes pixels must go through draw() instead, or
// call drawnInto itself as writePixels does.
Canvas& live(Canvas& canvas) { return liveCanvas(canvas, kCanvasGone); }

// Runs a draw and writes the pixels back when the canvas draws into script memory.
template <typename F>
void draw(Canvas& canvas, F&& f) {
  // When the canvas check throws, neither the functor nor the write-back runs, so a failed call
  // leaves script memory as it was.
  drawOnLiveCanvas(canvas, std::forward<F>(f));
}

Canvas* makeCanvas() {
  auto canvas = std::make_unique<Canvas>(0, 0);
  // Entered while the unique_ptr still owns the canvas, so an exception here frees it; release()
  // then passes ownership to the script object.
  enterScriptCanvas(canvas.get());
  return canvas.release();
}
Canvas* makeCanvasOfSize(std::int32_t width, std::int32_t height) {
  // Negative sizes become 0, so a request for -5 by 20 gives a canvas of 0 by 20.
  auto canvas = std::make_unique<Canvas>(std::max(width, 0), std::max(height, 0));
  enterScriptCanvas(canvas.get());
  return canvas.release();
}

void clear(Canvas& c, std::uint32_t color) {
  // Read before draw() starts, so an error raised for the colour leaves the canvas untouched. The
  // other draws that take addresses keep the same order.
  const gfx::Color4f colour = colorAt(color, "Canvas._clear: no colour");
  draw(c, [&](Canvas& canvas) { canvas.clear(colour); });
}
// A clip limits what later draws may touch and changes no pixel itself, so this and the two clips
// below do without the write-back.
void clipPath(Canvas& c, gfx::Path& path, gfx::ClipOp op, bool aa) { live(c).clipPath(path, op, aa); }
void clipRRect(Canvas& c, std::uint32_t rrect, gfx::ClipOp op, bool aa) {
  live(c).clipRRect(rrectAt(rrect, "Canvas._clipRRect: no rounded rectangle"), op, aa);
}
void clipRect(Canvas& c, std::uint32_t rect, gfx::ClipOp op, bool aa) {
  live(c).clipRect(rectAt(rect, "Canvas._clipRect: no rectangle"), op, aa);
}
// Sixteen floats, row by row.
void concat(Canvas& c, std::uint32_t matrix) {
  live(c).concat(gfx::M44::rowMajor(memoryAt<const float>(matrix, "Canvas._concat: no matrix")));
}
void drawArc(Canvas& c, std::uint32_t oval, float start, float sweep, bool useCenter, Paint& paint) {
  const gfx::Rect r = rectAt(oval, "Canvas._drawArc: no oval");
  draw(c, [&](Canvas& canvas) { canvas.drawArc(r, start, sweep, useCenter, paint); });
}
void drawCircle(Canvas& c, float cx, float cy, float radius, Paint& paint) {
  draw(c, [&](Canvas& canvas) { canvas.drawCircle(cx, cy, radius, paint); });
}
void drawColor(Canvas& c, std::uint32_t color) {
  const gfx::Color4f colour = colorAt(color, "Canvas._drawColor: no colour");
  draw(c, [&](Canvas& canvas) { canvas.drawColor(colour); });
}
// Registered under the same script name as drawColor, "_drawColor"; the extra mode argument tells
// the two apart.
void drawColorMode(Canvas& c, std::uint32_t color, gfx::BlendMode mode) {
  const gfx::Color4f colour = colorAt(color, "Canvas._drawColor: no colour");
  draw(c, [&](Canvas& canvas) { canvas.drawColor(colour, mode); });
}
// The colour comes by value with alpha in the top byte, so no script memory is read: 0x80FF0000 is
// red at about half alpha.
void drawColorInt(Canvas& c, std::uint32_t argb, gfx::BlendMode mode) {
  draw(c, [&](Canvas& canvas) { canvas.drawColor(gfx::Color(argb), mode); });
}
void drawDRRect(Canvas& c, std::uint32_t outer, std::uint32_t inner, Paint& paint) {
  const gfx::RRect o = rrectAt(outer, "Canvas._drawDRRect: no outer rectangle");
  const gfx::RRect i = rrectAt(inner, "Canvas._drawDRRect: no inner rectangle");
  draw(c, [&](Canvas& canvas) { canvas.drawDRRect(o, i, paint); });
}
void drawLine(Canvas& c, float x0, float y0, float x1, float y1, Paint& paint) {
  draw(c, [&](Canvas& canvas) { canvas.drawLine(x0, y0, x1, y1, paint); });
}
void drawOval(Canvas& c, std::uint32_t oval, Paint& paint) {
  const gfx::Rect r = rectAt(oval, "Canvas._drawOval: no oval");
  draw(c, [&](Canvas& canvas) { canvas.drawOval(r, paint); });
}
void drawPaint(Canvas& c, Paint& paint) {
  draw(c, [&](Canvas& canvas) { canvas.drawPaint(paint); });
}
void drawPath(Canvas& c, gfx::Path& path, Paint& paint) {
  draw(c, [&](Canvas& canvas) { canvas.drawPath(path, paint); });
}
void drawPicture(Canvas& c, gfx::Picture& picture) {
  draw(c, [&](Canvas& canvas) { canvas.drawPicture(&picture); });
}
void drawPoints(Canvas& c, gfx::PointMode mode, std::uint32_t points, std::int32_t count, Paint& paint) {
  // The cast to unsigned turns a negative number into a very large one, so the single comparison
  // refuses values on both sides of 0 to 2.
  if (static_cast<std::uint32_t>(mode) > 2) typeError("Canvas._drawPoints: not a point mode");
  // A count of zero or less draws nothing and ends the call before the points address is read. It
  // also keeps a negative count out of the size_t cast below, where it would become a huge size.
  if (count <= 0) return;
  const float* v = memoryAt<const float>(points, "Canvas._drawPoints: no points");
  std::vector<gfx::Point> pts(static_cast<std::size_t>(count));
  // Point i takes floats 2i and 2i + 1, so point 3 comes from v[6] and v[7]; the script must
  // supply 2 * count floats.
  for (std::int32_t i = 0; i < count; ++i) pts[std::size_t(i)] = gfx::Point{v[2 * i], v[2 * i + 1]};
  draw(c, [&](Canvas& canvas) { canvas.drawPoints(mode, pts.data(), count, paint); });
}
void drawRRect(Canvas& c, std::uint32_t rrect, Paint& paint) {
  const gfx::RRect r = rrectAt(rrect, "Canvas._drawRRect: no rounded rectangle");
  draw(c, [&](Canvas& canvas) { canvas.drawRRect(r, paint); });
}
void drawRect(Canvas& c, std::uint32_t rect, Paint& paint) {
  const gfx::Rect r = rectAt(rect, "Canvas._drawRect: no rectangle");
  draw(c, [&](Canvas& canvas) { canvas.drawRect(r, paint); });
}
void drawRect4f(Canvas& c, float left, float top, float right, float bottom, Paint& paint) {
  draw(c, [&](Canvas& canvas) { canvas.drawRect(gfx::Rect::makeLTRB(left, top, right, bottom), paint); });
}
void getDeviceClipBounds(Canvas& c, std::uint32_t out) {
  const gfx::IRect b = live(c).getDeviceClipBounds();
  std::int32_t* v = memoryAt<std::int32_t>(out, "Canvas._getDeviceClipBounds: no output");
  v[0] = b.left;
  v[1] = b.top;
  v[2] = b.right;
  v[3] = b.bottom;
}
bool quickReject(Canvas& c, std::uint32_t rect) {
  return live(c).quickReject(rectAt(rect, "Canvas._quickReject: no rectangle"));
}
// Sixteen floats, row by row.
void getLocalToDevice(Canvas& c, std::uint32_t out) {
  const gfx::M44 m = live(c).getLocalToDevice();
  float* v = memoryAt<float>(out, "Canvas._getLocalToDevice: no output");
  // Elements are fetched by row and column, so the output order does not depend on how M44 stores
  // them: row 1, column 3 lands in v[7].
  for (int row = 0; row < 4; ++row)
    for (int col = 0; col < 4; ++col) v[row * 4 + col] = m.rc(row, col);
}
std::int32_t getSaveCount(Canvas& c) { return live(c).getSaveCount(); }
// Nine floats, row by row.
void getTotalMatrix(Canvas& c, std::uint32_t out) {
  const gfx::Matrix m = live(c).getTotalMatrix();
  float* v = memoryAt<float>(out, "Canvas._getTotalMatrix: no output");
  for (int i = 0; i < 9; ++i) v[i] = m[i];
}
gfx::Ref<gfx::Surface> makeSurface(Canvas& c, const ImageInfo& info) {
  // The new surface depends on info alone. The check is here so that the call throws on a canvas
  // that is gone, like the other Canvas calls.
  live(c);
  return makeRasterSurfaceFor(info);
}
bool readPixels(Canvas& c, const ImageInfo& info, std::uint32_t pixels, std::uint32_t rowBytes, std::int32_t x,
                std::int32_t y) {
  return readPixelsFrom(live(c), info, pixels, rowBytes, x, y);
}
// Restoring a layer draws it into what lies under it, so memory under a surface follows.
void restore(Canvas& c) {
  draw(c, [](Canvas& canvas) { canvas.restore(); });
}
void restoreToCount(Canvas& c, std::int32_t count) {
  // One call can undo several saves, and layers may be among them; the write-back runs once, after
  // the last of them is restored.
  draw(c, [count](Canvas& canvas) { canvas.restoreToCount(count); });
}
void rotate(Canvas& c, float degrees, float px, float py) { live(c).rotate(degrees, px, py); }
std::int32_t save(Canvas& c) { return live(c).save(); }
// The layer's paint, bounds (address 0: none), backdrop filter, flags; the backdrop's tile mode
// must be clamp, the only edge mode the drawing layer's backdrops have.
std::int32_t saveLayer(Canvas& c, Paint* paint, std::uint32_t bounds, gfx::ImageFilter* backdrop, std::int32_t flags,
                       ScriptTileMode backdropTileMode) {
  Canvas& canvas = live(c);
  // Declared outside the if because rec.bounds points at it: the rectangle has to live until
  // saveLayer has been called below.
  gfx::Rect rect;
  gfx::SaveLayerRec rec;
  if (bounds != 0) {
    rect = rectAt(bounds, "Canvas._saveLayer: no bounds");
    rec.bounds = &rect;
  }
  rec.paint = paint;
  rec.backdrop = backdrop;
  // Bits other than these two are dropped, so a stray flag from a script never reaches the drawing
  // layer.
  rec.flags = static_cast<std::uint32_t>(flags) & (gfx::kSaveLayerInitWithPrevious | gfx::kSaveLayerF16ColorType);
  (void)backdropTileMode;
  // No write-back here: what is drawn into the layer reaches the pixels under it on restore, and
  // restore goes through draw().
  return canvas.saveLayer(rec);
}
std::int32_t saveLayerPaint(Canvas& c, Paint& paint) { return live(c).saveLayer(nullptr, &paint); }
void scale(Canvas& c, float sx, float sy) { live(c).scale(sx, sy); }
void skew(Canvas& c, float kx, float ky) { live(c).skew(kx, ky); }
void translate(Canvas& c, float dx, float dy) { live(c).translate(dx, dy); }
bool writePixels(Canvas& c, const ImageInfo& info, std::uint32_t pixels, std::uint32_t rowBytes, std::int32_t x,
                 std::int32_t y) {
  const bool written = writePixelsInto(live(c), info, pixels, rowBytes, x, y);
  // writePixelsInto does not call drawnInto itself, so a caller has to. After a refusal nothing
  // was drawn and there is nothing to copy back.
  if (written) drawnInto(c);
  return written;
}

}  // namespace

// Converts 8-bit RGBA or BGRA pixels in script memory to tightly packed premultiplied RGBA, four
// bytes a pixel with no row padding. Returns nullopt for a description it cannot convert, before
// reading any pixel.
std::optional<std::vector<std::uint8_t>> premultipliedRGBA(const ImageInfo& info, std::uint32_t address,
                                                           std::uint32_t rowBytes) {
  const bool bgra = info.colorType == ScriptColorType::kBGRA8888;
  // Sizes are widened to 64 bits before multiplying: a width of 2^30 times 4 would wrap to 0 in 32
  // bits and let any rowBytes pass. The pixel limit is inclusive, so 16384 by 16384, exactly 2^28,
  // is accepted and needs 1 GiB of output.
  if (address == 0 || info.width <= 0 || info.height <= 0 || !inSRGB(info) ||
      (!bgra && info.colorType != ScriptColorType::kRGBA8888) || info.alphaType == ScriptAlphaType::kUnknown ||
      std::uint64_t(rowBytes) < std::uint64_t(info.width) * 4 ||
      std::int64_t(info.width) * info.height > (std::int64_t(1) << 28))
    return std::nullopt;
  const auto* source = reinterpret_cast<const std::uint8_t*>(static_cast<std::uintptr_t>(address));
  std::vector<std::uint8_t> rgba(std::size_t(info.width) * std::size_t(info.height) * 4);
  for (std::int32_t row = 0; row < info.height; ++row) {
    // Rows start rowBytes apart, which may be more than width * 4. With a width of 10 and rowBytes
    // of 48, the last 8 bytes of a row are skipped.
    const std::uint8_t* in = source + std::size_t(row) * rowBytes;
    std::uint8_t* out = rgba.data() + std::size_t(row) * std::size_t(info.width) * 4;
    for (std::int32_t col = 0; col < info.width; ++col, in += 4, out += 4) {
      // For opaque pixels the fourth byte is ignored and 255 used in its place, so whatever the
      // script left there has no effect.
      const unsigned a = info.alphaType == ScriptAlphaType::kOpaque ? 255u : in[3];
      const unsigned r = bgra ? in[2] : in[0], g = in[1], b = bgra ? in[0] : in[2];
      // Only unpremultiplied input is scaled by alpha: a channel of 200 at alpha 128 becomes about
      // 100. Premultiplied and opaque channels are copied as they are.
      const bool premultiply = info.alphaType == ScriptAlphaType::kUnpremul;
      out[0] = premultiply ? lanes::premultiplyChannel(r, a) : static_cast<std::uint8_t>(r);
      out[1] = premultiply ? lanes::premultiplyChannel(g, a) : static_cast<std::uint8_t>(g);
      out[2] = premultiply ? lanes::premultiplyChannel(b, a) : static_cast<std::uint8_t>(b);
      out[3] = static_cast<std::uint8_t>(a);
    }
  }
  return rgba;
}

bool writePixelsInto(Canvas& canvas, const ImageInfo& info, std::uint32_t address, std::uint32_t rowBytes,
                     std::int32_t x, std::int32_t y) {
  std::optional<std::vector<std::uint8_t>> rgba = premultipliedRGBA(info, address, rowBytes);
  if (!rgba) return false;
  gfx::Ref<gfx::Image> image = gfx::Image::makeFromRGBA(info.width, info.height, std::move(*rgba));
  if (!image) return false;
  Paint replace;
  // With kSrc the image replaces what is there instead of blending over it, so transparent source
  // pixels make the destination transparent too.
  replace.setBlendMode(gfx::BlendMode::kSrc);
  canvas.save();
  // Makes x and y count in device pixels whatever the script has set as its matrix; the save and
  // restore around it bring that matrix back.
  canvas.resetMatrix();
  canvas.drawImage(image.get(), float(x), float(y), gfx::SamplingOptions{}, &replace);
  canvas.restore();
  return true;
}

// Has to run before registerDrawingEffectBindings, which looks up the registered Canvas class to
// add its shadow draw.
void registerCanvasClass() {
  bind::Enum<gfx::ClipOp>("ClipOp")
      .value("Difference", gfx::ClipOp::kDifference)
      .value("Intersect", gfx::ClipOp::kIntersect);
  bind::Enum<gfx::PointMode>("PointMode")
      .value("Points", gfx::PointMode::kPoints)
      .value("Lines", gfx::PointMode::kLines)
      .value("Polygon", gfx::PointMode::kPolygon);
  bind::Enum<ScriptTileMode>("TileMode")
      .value("Clamp", ScriptTileMode::kClamp)
      .value("Repeat", ScriptTileMode::kRepeat)
      .value("Mirror", ScriptTileMode::kMirror)
      .value("Decal", ScriptTileMode::kDecal);
  bind::Enum<ScriptColorType>("ColorType")
      .value("Alpha_8", ScriptColorType::kAlpha8)
      .value("RGB_565", ScriptColorType::kRGB565)
      .value("RGBA_8888", ScriptColorType::kRGBA8888)
      .value("BGRA_8888", ScriptColorType::kBGRA8888)
      .value("RGBA_1010102", ScriptColorType::kRGBA1010102)
      .value("RGB_101010x", ScriptColorType::kRGB101010x)
      .value("Gray_8", ScriptColorType::kGray8)
      .value("RGBA_F16", ScriptColorType::kRGBAF16)
      .value("RGB_F16F16F16x", ScriptColorType::kRGBF16F16F16x)
      .value("RGBA_F32", ScriptColorType::kRGBAF32);
  bind::Enum<ScriptAlphaType>("AlphaType")
      .value("Opaque", ScriptAlphaType::kOpaque)
      .value("Premul", ScriptAlphaType::kPremul)
      .value("Unpremul", ScriptAlphaType::kUnpremul);
  // These are the two bits saveLayer lets through from its flags argument.
  bind::constant("SaveLayerInitWithPrevious", std::int32_t(gfx::kSaveLayerInitWithPrevious));
  bind::constant("SaveLayerF16ColorType", std::int32_t(gfx::kSaveLayerF16ColorType));

  bind::Class<Canvas>("Canvas")
      .factory<&makeCanvas>()
      .factory<&makeCanvasOfSize>()
      .method<&clear>("_clear")
      .method<&clipPath>("clipPath")
      .method<&clipRRect>("_clipRRect")
      .method<&clipRect>("_clipRect")
      .method<&concat>("_concat")
      .method<&drawArc>("_drawArc")
      .method<&drawCircle>("_drawCircle")
      .method<&drawColor>("_drawColor")
      .method<&drawColorMode>("_drawColor")
      .method<&drawColorInt>("_drawColorInt")
      .method<&drawDRRect>("_drawDRRect")
      .method<&drawLine>("_drawLine")
      .method<&drawOval>("_drawOval")
      .method<&drawPaint>("_drawPaint")
      .method<&drawPath>("_drawPath")
      .method<&drawPicture>("_drawPicture")
      .method<&drawPoints>("_drawPoints")
      .method<&drawRRect>("_drawRRect")
      .method<&drawRect>("_drawRect")
      .method<&drawRect4f>("_drawRect4f")
      .method<&getDeviceClipBounds>("_getDeviceClipBounds")
      .method<&quickReject>("_quickReject")
      .method<&getLocalToDevice>("_getLocalToDevice")
      .method<&getSaveCount>("getSaveCount")
      .method<&getTotalMatrix>("_getTotalMatrix")
      .method<&makeSurface>("_makeSurface")
      .method<&readPixels>("_readPixels")
      .method<&restore>("restore")
      .method<&restoreToCount>("restoreToCount")
      .method<&rotate>("rotate")
      .method<&save>("save")
      .method<&saveLayer>("_saveLayer")
      .method<&saveLayerPaint>("saveLayerPaint")
      .method<&scale>("scale")
      .method<&skew>("skew")
      .method<&translate>("translate")
      .method<&writePixels>("_writePixels");
}

}  // namespace tarvo::render::drawing
